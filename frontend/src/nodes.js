// One record, rendered by its kind, and the lists of children mounted under it.
import {
  defineComponent, h, inject, provide, getCurrentInstance, onBeforeUnmount, watch, computed, markRaw,
} from 'vue'
import { records, childrenOf, display, instances } from './store.js'
import { compileTemplate, compileCell } from './template.js'
import { onserverFor, reportError, wire, currentPage } from './runtime.js'
import { toWire } from './wire.js'
import { kinds } from './registry.js'

// Component CSS from the `_css` data key, one style element per component.
export function useComponentCss(id, getCss) {
  let el = null
  const stop = watch(getCss, (css) => {
    if (typeof css !== 'string' || css === '') {
      if (el) el.textContent = ''
      return
    }
    if (!el) {
      el = document.createElement('style')
      el.setAttribute('data-qd-css', id)
      document.head.appendChild(el)
    }
    if (el.textContent !== css) el.textContent = css
  }, { immediate: true })
  onBeforeUnmount(() => {
    stop()
    if (el) el.remove()
  })
}

export const QdNode = defineComponent({
  name: 'QdNode',
  props: { id: { type: String, required: true } },
  setup(props) {
    return () => {
      const rec = records.get(props.id)
      if (!rec) return null
      const kind = kinds[rec.type]
      if (!kind) return h('div', { id: rec.id, 'data-kind': rec.type, style: 'display:none' })
      return h(kind, { rec, key: rec.id + ':' + rec.type })
    }
  },
})

// The children of a component (qd-children in a template, or after it).
export const QdChildren = defineComponent({
  name: 'QdChildren',
  props: { owner: { type: String, default: null }, groupKey: { type: String, default: null } },
  setup(props) {
    const injected = inject('qdOwner', null)
    return () => {
      const key = props.groupKey || 'c:' + (props.owner || injected)
      const ids = childrenOf(key)
      if (!ids.length) return null
      return ids.map((id) => h(QdNode, { id, key: id }))
    }
  },
})

// The children whose slot entry names this element's id.
export const QdSlot = defineComponent({
  name: 'QdSlot',
  props: { sec: { type: [String, Number], default: null } },
  setup(props) {
    const owner = inject('qdOwner', null)
    return () => {
      if (props.sec === null || props.sec === undefined || owner === null) return null
      const ids = childrenOf('s:' + owner + ':' + props.sec)
      if (!ids.length) return null
      return ids.map((id) => h(QdNode, { id, key: id }))
    }
  },
})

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

const templateDefs = new Map()
function templateDef(text) {
  let def = templateDefs.get(text)
  if (def) return def
  let compiled
  try {
    compiled = compileTemplate(text)
  } catch (err) {
    const message = String(err && err.message ? err.message : err)
    def = { hasContent: false, comp: markRaw(defineComponent({
      props: { rec: Object },
      render: () => h('div', { class: 'qd-template-error' }, 'Template error: ' + message),
    })) }
    templateDefs.set(text, def)
    return def
  }
  const comp = markRaw(defineComponent({
    name: 'QdTemplate',
    props: { rec: { type: Object, required: true } },
    setup(props) {
      const rec = props.rec
      const inst = getCurrentInstance()
      provide('qdOwner', rec.id)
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
      instances.set(rec.id, { refs: inner_refs, proxy: inst.proxy, data })
      onBeforeUnmount(() => {
        if (instances.get(rec.id)?.proxy === inst.proxy) instances.delete(rec.id)
      })
      const call_python = (func, ...args) => wire.page('call_python', currentPage.value, { func: String(func), args: toWire(args) })
      return { data, onserver: onserverFor(rec.id), invoke_js, inner_refs, call_python }
    },
    render: compiled.render,
  }))
  def = { hasContent: compiled.hasContent, comp }
  templateDefs.set(text, def)
  return def
}

export function wrapperStyle(rec, style) {
  const out = []
  if (style !== undefined && style !== null && style !== '') out.push(style)
  const d = display[rec.id]
  if (d) out.push({ display: d })
  return out
}

export const VuetifyKind = defineComponent({
  name: 'QdVuetify',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    useComponentCss(rec.id, () => rec.content.options.data._css)
    return () => {
      const opts = rec.content.options
      const def = templateDef(String(rec.content.template ?? ''))
      // `visible` written on the component object lands in its data; the
      // option holds the value it was made with.
      const d = opts.data
      const visible = (d && 'visible' in d ? d.visible : opts.visible) !== false
      const children = [h(def.comp, { rec, key: 't' })]
      if (!def.hasContent) children.push(h(QdChildren, { owner: rec.id }))
      return h('div', {
        id: rec.id,
        class: ['qd-c', opts.class],
        style: [...wrapperStyle(rec, opts.style), visible ? null : { display: 'none' }],
      }, children)
    }
  },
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

