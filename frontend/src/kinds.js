// The component kinds other than "vuetify".
import {
  defineComponent, h, ref, shallowRef, watch, onMounted, onUpdated, onBeforeUnmount, Teleport,
  markRaw, nextTick, computed,
} from 'vue'
import MarkdownIt from 'markdown-it'
import DOMPurify from 'dompurify'
import { records, childrenOf, instances, consumeCommand, structure, noteSent } from './store.js'
import { QdNode, QdChildren, wrapperStyle } from './nodes.js'
import { wire, onserverFor, reportError } from './runtime.js'
import { parseSfc } from './sfc.js'

const nodes = (ids) => ids.map((id) => h(QdNode, { id, key: id }))

// "html": raw markup, shown while visible. Root style sheets go to the
// document head so they apply everywhere; other markup stays in place (a
// hidden style element still applies).
export const HtmlKind = defineComponent({
  name: 'QdHtml',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    let headEl = null
    const stop = watch(() => [rec.content.is_root_style, rec.content.html], ([root, html]) => {
      if (root) {
        if (!headEl) {
          headEl = document.createElement('div')
          headEl.setAttribute('data-qd-root-style', rec.id)
          headEl.style.display = 'none'
          document.head.appendChild(headEl)
        }
        headEl.innerHTML = String(html ?? '')
      } else if (headEl) {
        headEl.remove()
        headEl = null
      }
    }, { immediate: true })
    onBeforeUnmount(() => {
      stop()
      if (headEl) headEl.remove()
    })
    return () => {
      const c = rec.content
      if (c.is_root_style) return h('div', { id: rec.id, class: 'qd-c qd-html', style: 'display:none' })
      const visible = c.visible !== false
      return h('div', {
        id: rec.id,
        class: 'qd-c qd-html',
        style: [...wrapperStyle(rec), visible ? null : { display: 'none' }],
        innerHTML: String(c.html ?? ''),
      })
    }
  },
})

// "plugin": an application page in a frame. Commands reach it with
// postMessage addressed to the frame's own origin; messages are taken only
// from that frame.
export const frames = new Map() // id -> iframe element
function frameOrigin(src) {
  try {
    return new URL(src, location.href).origin
  } catch {
    return location.origin
  }
}
export function postToFrame(id, payload) {
  const el = frames.get(String(id))
  if (!el || !el.contentWindow) return false
  el.contentWindow.postMessage(payload, frameOrigin(el.getAttribute('src')))
  return true
}
window.addEventListener('message', (ev) => {
  for (const [id, el] of frames) {
    if (el.contentWindow && ev.source === el.contentWindow) {
      if (ev.origin !== frameOrigin(el.getAttribute('src'))) return
      const m = ev.data
      if (!m || typeof m !== 'object') return
      const key = m.key ?? m.eventname ?? m.event
      if (typeof key !== 'string' || !key) return
      wire.event(id, key, m.value ?? null, m.data && typeof m.data === 'object' ? m.data : {})
      return
    }
  }
})
function cssSize(v) {
  if (v === null || v === undefined || v === '') return undefined
  return typeof v === 'number' ? v + 'px' : String(v)
}
export const PluginKind = defineComponent({
  name: 'QdPlugin',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    const el = ref(null)
    const sendInitial = () => {
      if (rec.initial_data !== undefined) {
        postToFrame(rec.id, { type: 'initial_data', componentId: rec.id, data: rec.initial_data })
      }
    }
    onMounted(() => frames.set(rec.id, el.value))
    onBeforeUnmount(() => {
      if (frames.get(rec.id) === el.value) frames.delete(rec.id)
    })
    watch(() => rec.initial_data, sendInitial, { deep: true })
    return () => {
      const c = rec.content
      return h('div', { id: rec.id, class: 'qd-c qd-plugin', style: wrapperStyle(rec) }, [
        h('iframe', {
          ref: el,
          src: c.src,
          style: [{ width: cssSize(c.width) || '100%', height: cssSize(c.height) || '400px', border: '0' }, c.style],
          onLoad: sendInitial,
        }),
      ])
    }
  },
})

// "sidebar": rendered by the page shell in a side column.
export const SidebarKind = defineComponent({
  name: 'QdSidebar',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    return () => {
      const o = rec.content.options || {}
      return h('div', { id: rec.id, class: ['qd-c', 'qd-sidebar-body', o.class], style: o.style },
        [h(QdChildren, { owner: rec.id })])
    }
  },
})

// "when": a container for the components made in its block, shown while the
// server reports its condition true. Hidden, the children stay mounted, so
// what the user typed in them is still there when the block shows again.
export const WhenKind = defineComponent({
  name: 'QdWhen',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    return () => {
      const o = rec.content.options || {}
      const hidden = o.visible === false || rec.content.when_condition === false
      return h('div', {
        id: rec.id,
        class: ['qd-c', 'qd-when', o.class],
        style: [...wrapperStyle(rec, o.style), hidden ? { display: 'none' } : null],
      }, [h(QdChildren, { owner: rec.id })])
    }
  },
})

// "markdown": rendered here; inline HTML is sanitised, keeping the slot
// spans, and the children of each slot are mounted into its span.
const md = new MarkdownIt({ html: true, linkify: true, breaks: false })
// A purifier of its own: its hook keeps the id of every span, which the slots
// need whatever their name ("title", "name" and the like would otherwise be
// dropped as names that could shadow document properties; a span's id never
// does).
const mdPurify = DOMPurify(window)
mdPurify.addHook('uponSanitizeAttribute', (node, data) => {
  if (data.attrName === 'id' && node.nodeName === 'SPAN') data.forceKeepAttr = true
})
export function renderMarkdown(text) {
  const html = md.render(String(text ?? ''))
  return mdPurify.sanitize(html, { ADD_ATTR: ['data-tip', 'target'], FORBID_TAGS: ['style'] })
}
export const MarkdownKind = defineComponent({
  name: 'QdMarkdown',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    const root = ref(null)
    const targets = shallowRef(new Map()) // slot id -> span element
    const html = computed(() => renderMarkdown(rec.content.markdown))
    let rendered = null
    const scan = () => {
      const el = root.value && root.value.querySelector('.qd-md-body')
      if (!el) return
      if (rendered === html.value) return
      rendered = html.value
      const found = new Map()
      for (const span of el.querySelectorAll('span[id]')) if (!found.has(span.id)) found.set(span.id, span)
      targets.value = found
    }
    onMounted(scan)
    onUpdated(scan)
    return () => {
      const o = rec.content.options || {}
      const found = targets.value // read first: a new scan must re-render
      const body = h('div', { class: 'qd-md-body', innerHTML: html.value, key: html.value })
      const teleports = []
      const unplaced = []
      const prefix = 's:' + rec.id + ':'
      for (const [key, ids] of structureGroups(prefix)) {
        const sec = key.slice(prefix.length)
        const target = rendered === html.value ? found.get(sec) : null
        if (target) teleports.push(h(Teleport, { to: target, key: html.value + '|' + sec }, nodes(ids)))
        else unplaced.push(...ids)
      }
      const own = childrenOf('c:' + rec.id)
      return h('div', {
        id: rec.id,
        ref: root,
        class: ['qd-c', 'qd-markdown', o.className, o.class],
        style: wrapperStyle(rec, o.style),
      }, [body, ...teleports, ...nodes(own), rendered === html.value ? nodes(unplaced) : null])
    }
  },
})
function structureGroups(prefix) {
  const out = []
  // childrenOf reads the reactive structure, so listing through it tracks it.
  for (const key of allGroupKeys()) if (key.startsWith(prefix)) out.push([key, childrenOf(key)])
  return out
}
function allGroupKeys() {
  return structure.value.byParent.keys()
}

// "testit": reports localStorage to the server and keeps reporting its writes.
const storageListeners = new Set()
let storagePatched = false
function patchStorage() {
  if (storagePatched) return
  storagePatched = true
  const proto = Storage.prototype
  const setItem = proto.setItem
  const removeItem = proto.removeItem
  const clear = proto.clear
  proto.setItem = function (k, v) {
    setItem.call(this, k, v)
    if (this === window.localStorage) for (const fn of storageListeners) fn('localStorage_set', { [String(k)]: String(v) })
  }
  proto.removeItem = function (k) {
    removeItem.call(this, k)
    if (this === window.localStorage) for (const fn of storageListeners) fn('localStorage_sync', snapshot())
  }
  proto.clear = function () {
    clear.call(this)
    if (this === window.localStorage) for (const fn of storageListeners) fn('localStorage_clear', {})
  }
  window.addEventListener('storage', (ev) => {
    if (ev.storageArea !== window.localStorage) return
    if (ev.key === null) for (const fn of storageListeners) fn('localStorage_clear', {})
    else for (const fn of storageListeners) fn('localStorage_sync', snapshot())
  })
}
function snapshot() {
  const out = {}
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i)
    out[k] = localStorage.getItem(k)
  }
  return out
}
export const TestitKind = defineComponent({
  name: 'QdTestit',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    const send = (type, data) => {
      const payload = type === 'localStorage_clear' ? { type } : { type, data }
      wire.event(rec.id, type, payload, payload)
    }
    onMounted(() => {
      patchStorage()
      storageListeners.add(send)
      send('localStorage_sync', snapshot())
    })
    onBeforeUnmount(() => storageListeners.delete(send))
    return () => h('div', { id: rec.id, class: 'qd-c qd-testit', style: 'display:none' })
  },
})

// "vue_file": a single-file component loaded from its URL (data: or served).
const sfcCache = new Map()
function loadSfc(url) {
  let p = sfcCache.get(url)
  if (!p) {
    p = fetch(url).then((r) => {
      if (!r.ok) throw new Error('HTTP ' + r.status + ' for ' + url)
      return r.text()
    }).then(parseSfc)
    sfcCache.set(url, p)
    p.catch(() => sfcCache.delete(url))
  }
  return p
}
export const wirestage = markRaw({
  forwardData(component, eventname, value) {
    const id = component && (component.componentId ?? component)
    if (id === undefined || id === null) return
    const data = frontDataOf(String(id))
    noteSent(String(id), data)
    wire.event(String(id), String(eventname), value === undefined ? null : value, data)
  },
  consume_command(componentId) {
    consumeCommand(String(componentId))
  },
  send(id, key, value) {
    this.forwardData(id, key, value)
  },
})
function frontDataOf(id) {
  const rec = records.get(id)
  const d = rec && rec.content && rec.content.data
  return d && typeof d === 'object' && !Array.isArray(d) ? JSON.parse(JSON.stringify(d)) : {}
}
export const VueFileKind = defineComponent({
  name: 'QdVueFile',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    const def = shallowRef(null)
    const error = ref('')
    const child = ref(null)
    const styleEls = []
    watch(() => rec.content.vuefile, (url) => {
      if (!url) return
      loadSfc(String(url)).then(({ template, script, styles }) => {
        const module = { exports: {} }
        // Sloppy mode on purpose: scripts may assign to undeclared names.
        new Function('module', 'exports', 'wirestage', 'ElMessageBox', 'ElMessage', script)(
          module, module.exports, wirestage, window.ElMessageBox, window.ElMessage)
        const exp = module.exports && typeof module.exports === 'object' ? module.exports : {}
        for (const el of styleEls.splice(0)) el.remove()
        for (const css of styles) {
          const el = document.createElement('style')
          el.setAttribute('data-qd-sfc', rec.id)
          el.textContent = css
          document.head.appendChild(el)
          styleEls.push(el)
        }
        const id = rec.id
        def.value = markRaw({
          ...exp,
          template: template.trim() ? template : '<div></div>',
          mixins: [...(exp.mixins || []), {
            beforeCreate() {
              this.componentId = id
              this.wirestage = wirestage
            },
            methods: {
              fetchData() {
                return rec.content.data
              },
            },
          }],
        })
        error.value = ''
      }).catch((err) => {
        reportError('vue_file ' + rec.id, err)
        error.value = String(err && err.message ? err.message : err)
      })
    }, { immediate: true })
    const touch = () => nextTick(() => {
      const p = child.value
      if (p && p.$options && p.$options.computed && 'data_updated' in p.$options.computed) {
        try {
          void p.data_updated
        } catch (err) {
          reportError('data_updated ' + rec.id, err)
        }
      }
    })
    watch(() => rec.version, touch)
    watch(child, touch)
    instances.set(rec.id, {
      get proxy() {
        return child.value
      },
      refs: new Proxy({}, { get: (_, k) => child.value && child.value.$refs[k] }),
    })
    onBeforeUnmount(() => {
      instances.delete(rec.id)
      for (const el of styleEls) el.remove()
    })
    return () => {
      const kids = [def.value ? h(def.value, { ref: child }) : error.value ? h('div', { class: 'qd-template-error' }, error.value) : null]
      kids.push(h(QdChildren, { owner: rec.id }))
      return h('div', { id: rec.id, class: 'qd-c qd-vue-file', style: wrapperStyle(rec) }, kids)
    }
  },
})

// "echarts": one chart from its option.
export const EchartsKind = defineComponent({
  name: 'QdEcharts',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    const el = ref(null)
    let chart = null
    let observer = null
    let gone = false
    onMounted(async () => {
      // Loaded on first use: most pages have no chart.
      const echarts = await import('echarts')
      if (gone || !el.value) return
      chart = markRaw(echarts.init(el.value))
      chart.on('click', (p) => {
        const value = { name: p.name, value: p.value, seriesName: p.seriesName, seriesIndex: p.seriesIndex, dataIndex: p.dataIndex, componentType: p.componentType }
        onserverFor(rec.id)('click', value)
      })
      try {
        chart.setOption(rec.content.option || {}, true)
      } catch (err) {
        reportError('echarts option', err)
      }
      observer = new ResizeObserver(() => chart && chart.resize())
      observer.observe(el.value)
    })
    watch(() => JSON.stringify(rec.content.option ?? {}), () => {
      if (!chart) return
      try {
        chart.setOption(rec.content.option || {}, true)
      } catch (err) {
        reportError('echarts option', err)
      }
    })
    instances.set(rec.id, {
      callMethod(method) {
        if (!chart) return
        if (method === 'resize') chart.resize()
        else if (method === 'clear') chart.clear()
      },
    })
    onBeforeUnmount(() => {
      gone = true
      instances.delete(rec.id)
      if (observer) observer.disconnect()
      if (chart) chart.dispose()
    })
    return () => {
      const c = rec.content
      return h('div', { id: rec.id, class: 'qd-c qd-echarts', style: wrapperStyle(rec) }, [
        h('div', {
          ref: el,
          style: { width: cssSize(c.width) || '100%', height: cssSize(c.height) || '400px', border: c.border ? '1px solid #dcdfe6' : undefined },
        }),
      ])
    }
  },
})

