// Records as components: each record renders through one component instance
// of its kind, and the records mounted under it are vnodes of that same
// render (no component of their own between them).
import {
  defineComponent, h, getCurrentInstance, onBeforeUnmount, computed, markRaw, createCommentVNode, Fragment,
} from 'vue'
import { records, childrenOf, display, instances } from './store.js'
import { compileTemplate, compileCell } from './template.js'
import { onserverFor, reportError, wire, currentPage } from './runtime.js'
import { toWire } from './wire.js'
import { kindComponent } from './registry.js'
import { keyOfName, isLoaded, load, loadedTick, vuetifyState } from './libs.js'

// The vnode of one record, keyed by its record object: a record made anew
// (its type changed, or it came back after a page reload) mounts anew.
export function nodeVNode(id) {
  const rec = records.get(id)
  if (!rec) {
    const c = createCommentVNode('')
    c.key = id
    return c
  }
  const kind = kindComponent(rec.type)
  if (!kind) return h('div', { id: rec.id, 'data-kind': rec.type, style: 'display:none', key: rec.key })
  return h(kind, { rec, key: rec.key })
}

// The records under a parent key ("c:<id>", "s:<id>:<sec>", "p:<page>").
export function childVNodes(key) {
  const ids = childrenOf(key)
  if (!ids.length) return null
  return ids.map(nodeVNode)
}

// Scripts held in component data, run by invoke_js and call_method.
const scriptCache = new Map()
export function compileScript(params, code) {
  const key = params.join(',') + '\n' + code
  let fn = scriptCache.get(key)
  if (fn) return fn
  try {
    fn = new Function(...params, 'return (' + code + '\n)')
  } catch {
    fn = new Function(...params, code)
  }
  scriptCache.set(key, fn)
  return fn
}

// A component's ref shows only what the component exposes (an Element Plus table exposes its
// methods, not its rows); its props are read through it as well, so scripts can say
// `inner_refs.myTableRef.data`.
const propViews = new WeakMap()
function withProps(ref) {
  if (!ref || typeof ref !== 'object' || !ref.$props) return ref
  let view = propViews.get(ref)
  if (!view) {
    view = new Proxy(ref, { get: (t, k) => (k in t ? Reflect.get(t, k) : t.$props[k]) })
    propViews.set(ref, view)
  }
  return view
}

function refsProxy(inst) {
  return new Proxy({}, {
    get: (_, k) => withProps(inst.refs[k]),
    has: (_, k) => k in inst.refs,
    ownKeys: () => Reflect.ownKeys(inst.refs),
    getOwnPropertyDescriptor: (_, k) => ({ enumerable: true, configurable: true, value: inst.refs[k] }),
  })
}

// Compiled templates by text; a template that does not compile renders its
// error in place.
const templateDefs = new Map()
export function templateDef(text) {
  let def = templateDefs.get(text)
  if (def) return def
  try {
    const compiled = compileTemplate(text)
    def = { render: compiled.render, hasContent: compiled.hasContent, needs: compiled.needs, error: null }
    def.layout = [...compiled.needs].some((k) => LAYOUT.has(k))
  } catch (err) {
    def = { render: null, hasContent: false, needs: new Set(), error: String(err && err.message ? err.message : err) }
  }
  templateDefs.set(text, def)
  return def
}
// Vuetify components that need a layout around them (the application root
// gives one; without it they get one of their own).
const LAYOUT = new Set(['v:VAppBar', 'v:VNavigationDrawer', 'v:VMain', 'v:VFooter', 'v:VBottomNavigation',
  'v:VSystemBar', 'v:VLayoutItem'])
export const rootState = { vapp: false }

export function wrapperStyle(rec, style) {
  const out = []
  if (style !== undefined && style !== null && style !== '') out.push(style)
  const d = display[rec.id]
  if (d) out.push({ display: d })
  return out
}

// A component name bound to `:is` that names a chunk not loaded yet: load
// it, and render again once it is in.
function qdIs(name) {
  if (typeof name === 'string' && name) {
    const key = keyOfName(name)
    if (key && !isLoaded(key)) {
      void loadedTick.value
      load(key)
    }
  }
  return name
}

function renderVuetify(proxy, cache, props, setupState) {
  const rec = props.rec
  const opts = rec.content.options
  const def = templateDef(String(rec.content.template ?? ''))
  const own = setupState.qd
  if (own.def !== def) {
    if (own.def) cache.length = 0 // v-once and v-memo entries of the old template
    own.def = def
  }
  let inner
  if (def.error !== null) {
    inner = h('div', { class: 'qd-template-error' }, 'Template error: ' + def.error)
  } else {
    inner = def.render.call(proxy, proxy, cache) // a throw makes the record show nothing (boundary.js)
    if (def.layout && !rootState.vapp && vuetifyState.VLayout) {
      const content = inner
      inner = h(vuetifyState.VLayout, null, () => content)
    }
  }
  // `visible` written on the component object lands in its data; the
  // option holds the value it was made with.
  const d = opts.data
  const visible = (d && 'visible' in d ? d.visible : opts.visible) !== false
  const style = wrapperStyle(rec, opts.style)
  if (!visible) style.push({ display: 'none' })
  return h('div', { id: rec.id, class: ['qd-c', opts.class], style },
    def.hasContent ? [inner] : [inner, childVNodes('c:' + rec.id)])
}
renderVuetify._rc = true // the template reads names through the instance (`with`)

// "vuetify": a record rendered from its Vue template, with its data bound
// as `data`.
export const VuetifyKind = defineComponent({
  name: 'QdVuetify',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    const inst = getCurrentInstance()
    const data = rec.content.options.data
    const inner_refs = refsProxy(inst)
    const invoke_js = (key, ...args) => {
      const code = data[key]
      if (typeof code !== 'string' || !code.trim()) return undefined
      try {
        return compileScript(['data', 'inner_refs', 'args'], code).apply(inst.proxy, [data, inner_refs, args, ...args])
      } catch (err) {
        reportError('invoke_js ' + key, err)
        return undefined
      }
    }
    const entry = { refs: inner_refs, proxy: inst.proxy, data }
    instances.set(rec.id, entry)
    onBeforeUnmount(() => {
      if (instances.get(rec.id) === entry) instances.delete(rec.id)
    })
    const call_python = (func, ...args) => wire.page('call_python', currentPage.value, { func: String(func), args: toWire(args) })
    // the records mounted at a mount point of the template
    const qdKids = () => {
      const kids = childVNodes('c:' + rec.id)
      return kids && h(Fragment, null, kids)
    }
    const qdSlot = (sec) => {
      if (sec === null || sec === undefined) return null
      const kids = childVNodes('s:' + rec.id + ':' + sec)
      return kids && h(Fragment, null, kids)
    }
    return {
      data, onserver: onserverFor(rec.id), invoke_js, inner_refs, call_python, qdKids, qdSlot, qdIs, qd: markRaw({ def: null }),
    }
  },
  render: renderVuetify,
})

// A table cell drawn from a column's template text; `item` (also `row`) is the row.
const cellDefs = new Map()
function cellDef(code) {
  let def = cellDefs.get(code)
  if (!def) {
    let render
    try {
      render = compileCell(code)
    } catch {
      render = () => h('span', String(code))
    }
    def = markRaw(defineComponent({
      props: { item: { default: null } },
      setup: (p) => ({ row: computed(() => p.item) }),
      render,
    }))
    cellDefs.set(code, def)
  }
  return def
}

export const MyCell = defineComponent({
  name: 'mycell',
  props: { item: { default: null }, code: { type: String, default: '' } },
  setup(props) {
    return () => h(cellDef(props.code), { item: props.item })
  },
})
