// The component kinds other than "vuetify" that the first bundle carries;
// "markdown" and "echarts" are chunks of their own (markdown.js, echarts.js).
import {
  defineComponent, h, ref, shallowRef, watch, onMounted, onBeforeUnmount, markRaw, nextTick,
} from 'vue'
import { records, instances, consumeCommand, noteSent } from './store.js'
import { childVNodes, wrapperStyle } from './nodes.js'
import { wire, reportError } from './runtime.js'
import { parseSfc } from './sfc.js'
import { templateNeeds } from './template.js'
import { scanText, scanMarkup, load } from './libs.js'

// "html": raw markup, shown while visible. Root style sheets go to the
// document head so they apply everywhere; other markup stays in place (a
// hidden style element still applies).
export const HtmlKind = defineComponent({
  name: 'QdHtml',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    let headEl = null
    const rootStyle = (root, html) => {
      if (root) {
        if (!headEl) {
          headEl = document.createElement('div')
          headEl.setAttribute('data-qd-root-style', rec.id)
          headEl.style.display = 'none'
          document.head.appendChild(headEl)
        }
        if (headEl.innerHTML !== html) headEl.innerHTML = html
      } else if (headEl) {
        headEl.remove()
        headEl = null
      }
    }
    onBeforeUnmount(() => {
      if (headEl) headEl.remove()
    })
    return () => {
      const c = rec.content
      const html = String(c.html ?? '')
      rootStyle(c.is_root_style, html)
      if (c.is_root_style) return h('div', { id: rec.id, class: 'qd-c qd-html', style: 'display:none' })
      const visible = c.visible !== false
      return h('div', {
        id: rec.id,
        class: 'qd-c qd-html',
        style: [...wrapperStyle(rec), visible ? null : { display: 'none' }],
        innerHTML: html,
      })
    }
  },
  needs: (raw, add) => scanMarkup(raw.content && raw.content.html, add),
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
        childVNodes('c:' + rec.id))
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
      }, childVNodes('c:' + rec.id))
    }
  },
})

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
// The file is fetched before its record mounts, and the chunks its template
// and script name are loaded with it.
const sfcCache = new Map() // url -> promise of the parsed file
const sfcReady = new Map() // url -> { sfc, needs } once parsed
function loadSfc(url) {
  let p = sfcCache.get(url)
  if (!p) {
    p = fetch(url).then((r) => {
      if (!r.ok) throw new Error('HTTP ' + r.status + ' for ' + url)
      return r.text()
    }).then((text) => {
      const sfc = parseSfc(text)
      const needs = new Set()
      const add = (k) => needs.add(k)
      templateNeeds(sfc.template, add)
      scanText(sfc.script, add)
      sfcReady.set(url, { sfc, needs })
      return sfc
    })
    sfcCache.set(url, p)
    p.catch(() => sfcCache.delete(url))
  }
  return p
}
function sfcNeeds(raw, add) {
  const url = raw.content && raw.content.vuefile
  if (!url) return
  const ready = sfcReady.get(String(url))
  if (ready) {
    for (const k of ready.needs) add(k)
    return
  }
  add(loadSfc(String(url)).then(() => {
    const keys = sfcReady.get(String(url)).needs
    return Promise.all([...keys].map((k) => load(k)))
  }, () => {}))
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
    const build = ({ template, script, styles }) => {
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
    }
    watch(() => rec.content.vuefile, (url) => {
      if (!url) return
      const ready = sfcReady.get(String(url))
      const run = (sfc) => {
        try {
          build(sfc)
        } catch (err) {
          reportError('vue_file ' + rec.id, err)
          error.value = String(err && err.message ? err.message : err)
        }
      }
      if (ready) return run(ready.sfc)
      loadSfc(String(url)).then(run).catch((err) => {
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
      kids.push(childVNodes('c:' + rec.id))
      return h('div', { id: rec.id, class: 'qd-c qd-vue-file', style: wrapperStyle(rec) }, kids)
    }
  },
  needs: sfcNeeds,
})
