// Run-time compilation of the templates the server sends.
import { compile } from 'vue'

const VOID = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param',
  'source', 'track', 'wbr', 'textarea', 'select', 'option', 'iframe', 'script', 'style'])

const NODE_ELEMENT = 1
const PROP_ATTRIBUTE = 6
const PROP_DIRECTIVE = 7

function childNode(tag, props) {
  return {
    type: NODE_ELEMENT,
    ns: 0,
    tag,
    tagType: 1, // component
    props,
    isSelfClosing: true,
    children: [],
    loc: { start: { offset: 0, line: 1, column: 1 }, end: { offset: 0, line: 1, column: 1 }, source: '' },
    codegenNode: undefined,
  }
}

function staticAttr(name, value) {
  return {
    type: PROP_ATTRIBUTE,
    name,
    nameLoc: loc0(),
    value: { type: 2, content: value, loc: loc0() },
    loc: loc0(),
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
    node.children.push(childNode('qd-children', []))
    node.__qdContent = true
  }
  if (idStatic !== null) node.children.push(childNode('qd-slot', [staticAttr('sec', idStatic)]))
  else if (idExpr !== null) node.children.push(childNode('qd-slot', [boundAttr('sec', '(' + idExpr + ')')]))
}

const cache = new Map()

// Returns { render, hasContent } or throws with the compiler's message.
export function compileTemplate(source) {
  const text = String(source ?? '').replace(/\\@/g, '@')
  let hit = cache.get(text)
  if (hit) return hit
  let hasContent = false
  const errors = []
  const render = compile(text, {
    nodeTransforms: [
      (node) => {
        mountPoints(node)
        if (node.__qdContent) hasContent = true
      },
    ],
    whitespace: 'condense',
    onError: (e) => errors.push(e),
    onWarn: () => {},
  })
  if (errors.length) throw new Error(errors.map((e) => e.message).join('; '))
  hit = { render, hasContent }
  cache.set(text, hit)
  return hit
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
