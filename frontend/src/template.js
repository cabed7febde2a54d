// Run-time compilation of the templates the server sends. Besides the
// render function, compiling tells which library chunks the template needs
// (every component and directive name the compiler meets, and the class
// names in its text), so that a record waits for them before it mounts.
import { compile } from 'vue'

// How names become chunk keys: libs.js, installed by main.js (kept out of
// this module's imports so that it loads without the build's tables).
const none = () => null
let scan = { keyOfName: none, keyOfDirective: none, scanText: none, scanClasses: none }
export function setScanners(s) {
  scan = s
}

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param',
  'source', 'track', 'wbr', 'textarea', 'select', 'option', 'iframe', 'script', 'style'])

const NODE_ELEMENT = 1
const PROP_ATTRIBUTE = 6
const PROP_DIRECTIVE = 7

// `<component :is="qdKids()">` (the record's own children) or
// `<component :is="qdSlot(id)">` (the children whose slot entry names the
// id): the vnodes of the records mounted there, rendered by the record's own
// component (no component of their own).
function kidsNode(call) {
  return {
    type: NODE_ELEMENT,
    ns: 0,
    tag: 'component',
    tagType: 1, // component
    props: [boundAttr('is', call)],
    __qdKids: true,
    __qdDone: true,
    isSelfClosing: true,
    children: [],
    loc: { start: { offset: 0, line: 1, column: 1 }, end: { offset: 0, line: 1, column: 1 }, source: '' },
    codegenNode: undefined,
  }
}

function loc0() {
  return { start: { offset: 0, line: 1, column: 1 }, end: { offset: 0, line: 1, column: 1 }, source: '' }
}

function boundAttr(name, expr) {
  return {
    type: PROP_DIRECTIVE,
    name: 'bind',
    rawName: ':' + name,
    arg: { type: 4, content: name, isStatic: true, constType: 3, loc: loc0() },
    exp: { type: 4, content: expr, isStatic: false, constType: 0, loc: loc0() },
    modifiers: [],
    loc: loc0(),
  }
}

// Where children mount: an element marked data-content="true" receives the
// component's own children; any element with an id (static or bound) receives
// the children whose slot entry names that id.
function mountPoints(node) {
  if (node.type !== NODE_ELEMENT || node.__qdDone) return
  node.__qdDone = true
  for (const p of node.props) {
    // Vue 2's hook events are Vue 3's vnode events.
    if (p.type === PROP_DIRECTIVE && p.name === 'on' && p.arg && p.arg.isStatic && p.arg.content.startsWith('hook:')) {
      p.arg.content = 'vue:' + p.arg.content.slice(5)
    }
    // Text bound to a native handler such as :onload is installed as the
    // element's handler attribute (run with the element as `this`); as a DOM
    // property a string would be ignored.
    if (p.type === PROP_DIRECTIVE && p.name === 'bind' && node.tagType === 0 && p.arg && p.arg.isStatic &&
        /^on[a-z]+$/.test(p.arg.content) && !p.modifiers.some((m) => (m.content ?? m) === 'attr')) {
      p.modifiers.push({ type: 4, content: 'attr', isStatic: true, constType: 3, loc: loc0() })
    }
  }
  if (VOID.has(node.tag.toLowerCase()) || node.tag === 'template') return
  // v-html and v-text own the element's content: a child added there would
  // make the compiler refuse the whole template.
  if (node.props.some((p) => p.type === PROP_DIRECTIVE && (p.name === 'html' || p.name === 'text'))) return
  let marked = false
  let idStatic = null
  let idExpr = null
  for (const p of node.props) {
    if (p.type === PROP_ATTRIBUTE) {
      if (p.name === 'data-content' && p.value && p.value.content === 'true') marked = true
      if (p.name === 'id' && p.value && p.value.content) idStatic = p.value.content
    } else if (p.type === PROP_DIRECTIVE && p.name === 'bind' && p.arg && p.arg.isStatic && p.exp) {
      if (p.arg.content === 'id') idExpr = p.exp.content
    }
  }
  if (marked) {
    node.children.push(kidsNode('qdKids()'))
    node.__qdContent = true
  }
  if (idStatic !== null) node.children.push(kidsNode('qdSlot(' + JSON.stringify(idStatic) + ')'))
  else if (idExpr !== null) node.children.push(kidsNode('qdSlot((' + idExpr + '))'))
}

const BUILT_IN = new Set(['bind', 'on', 'if', 'else', 'else-if', 'for', 'model', 'show', 'html', 'text', 'slot',
  'once', 'memo', 'cloak', 'pre', 'is'])
const NATIVE_COMPONENTS = new Set(['component', 'transition', 'transition-group', 'keep-alive', 'teleport',
  'suspense', 'slot', 'template'])

// The chunks an element needs: its component, its directives, a static
// `is`; a bound `is` of a `component` element is resolved when it renders.
function needsOf(node, add) {
  if (node.type !== NODE_ELEMENT || node.__qdKids) return
  const hasIs = node.props.some((p) => p.type === PROP_ATTRIBUTE && p.name === 'is')
  if (node.tagType === 1 && !hasIs && !NATIVE_COMPONENTS.has(node.tag.toLowerCase())) {
    const key = scan.keyOfName(node.tag)
    if (key) add(key)
  }
  for (const p of node.props) {
    if (p.type === PROP_ATTRIBUTE) {
      if (p.name === 'is' && p.value) {
        const key = scan.keyOfName(p.value.content)
        if (key) add(key)
      } else if (p.name === 'class' && p.value) {
        scan.scanClasses(p.value.content, add)
      }
    } else if (p.type === PROP_DIRECTIVE) {
      if (!BUILT_IN.has(p.name)) {
        const key = scan.keyOfDirective(p.name)
        if (key) add(key)
      } else if (p.name === 'bind' && p.arg && p.arg.isStatic && p.arg.content === 'is' && p.exp &&
          node.tag === 'component' && !p.exp.__qdIs) {
        p.exp.content = 'qdIs(' + p.exp.content + ')'
        p.exp.__qdIs = true
      }
    }
  }
}

const cache = new Map()

// Returns { render, hasContent, needs } (needs: the set of chunk keys) or
// throws with the compiler's message.
export function compileTemplate(source) {
  const text = String(source ?? '').replace(/\\@/g, '@')
  let hit = cache.get(text)
  if (hit) return hit
  let hasContent = false
  const errors = []
  const needs = new Set()
  const add = (key) => needs.add(key)
  scan.scanText(text, add)
  const render = compile(text, {
    nodeTransforms: [
      (node) => {
        needsOf(node, add)
        mountPoints(node)
        if (node.__qdContent) hasContent = true
      },
    ],
    whitespace: 'condense',
    onError: (e) => errors.push(e),
    onWarn: () => {},
  })
  if (errors.length) throw new Error(errors.map((e) => e.message).join('; '))
  hit = { render, hasContent, needs }
  cache.set(text, hit)
  return hit
}

// The chunks a template needs, without keeping a render function (the
// template of a single-file component, which Vue compiles itself).
export function templateNeeds(source, add) {
  const text = String(source ?? '')
  scan.scanText(text, add)
  try {
    compile(text, { nodeTransforms: [(node) => needsOf(node, add)], onError: () => {}, onWarn: () => {} })
  } catch {
    // the component shows the compiler's error when it mounts
  }
}

// Cell templates of tables: `item` is the row record.
const cellCache = new Map()
export function compileCell(code) {
  const text = String(code ?? '').replace(/\\@/g, '@')
  let hit = cellCache.get(text)
  if (!hit) {
    hit = compile(text.trim().startsWith('<') ? text : `<span>${text}</span>`, { whitespace: 'condense' })
    cellCache.set(text, hit)
  }
  return hit
}
