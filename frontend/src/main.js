// The first bundle: Vue with its template compiler, the store, the wire and
// the kinds below. Element Plus, Vuetify, the icon sets, Markdown and
// ECharts come as chunks when a record first needs them (libs.js).
import { createApp, defineComponent, h, computed } from 'vue'
import 'element-plus/theme-chalk/base.css'
import 'vuetify/styles/core'
import './style.css'

import { records, childrenOf, applyComponents, structure } from './store.js'
import { registerKind, kindNeeds } from './registry.js'
import { MyCell, VuetifyKind, nodeVNode, templateDef, rootState } from './nodes.js'
import { HtmlKind, PluginKind, SidebarKind, WhenKind, TestitKind, VueFileKind, wirestage } from './kinds.js'
import { runCommand, commandNeeds } from './commands.js'
import { loadMedia, withMedia } from './medialoader.js'
import { QdPlotly } from './plotly.js'
import { setScanners } from './template.js'
import {
  setApp, ensure, load, isLoaded, defineNamedChunk, keyOfName, keyOfDirective, scanText, scanClasses, scanData, scanMarkup, vuetifyState, loadedTick,
} from './libs.js'
import { startPages } from './pages.js'
import { wire, currentPage, pageKey, namespaceOf, reportError, connection } from './runtime.js'

setScanners({ keyOfName, keyOfDirective, scanText, scanClasses })

// The kinds, by record type (see registry.js for what a registration holds).
registerKind('vuetify', {
  component: VuetifyKind,
  needs(raw, add) {
    const c = raw.content || {}
    for (const key of templateDef(String(c.template ?? '')).needs) add(key)
    scanData(c.options && c.options.data, add)
  },
})
registerKind('vue_file', VueFileKind)
registerKind('html', HtmlKind)
registerKind('plugin', PluginKind)
registerKind('sidebar', SidebarKind)
registerKind('when', WhenKind)
registerKind('testit', TestitKind)
registerKind('markdown', {
  load: () => import('./markdown.js').then((m) => m.MarkdownKind),
  needs: (raw, add) => scanMarkup(raw.content && raw.content.markdown, add),
})
registerKind('echarts', { load: () => import('./echarts.js').then((m) => m.EchartsKind) })
registerKind('audio', { load: () => loadMedia().then((m) => m.AudioKind) })
registerKind('video', { load: () => loadMedia().then((m) => m.VideoKind) })
registerKind('web_audio', { load: () => loadMedia().then((m) => m.WebAudioKind) })

// Components of the first bundle whose library is a chunk: a template that
// uses one waits for the library too.
defineNamedChunk('qd-plotly', 'plotly', () => import('plotly.js-dist-min'))

// Roots of a page, with the sidebars taken out to the shell's side columns.
function roots(key) {
  return childrenOf('p:' + key).filter((id) => records.get(id)?.type !== 'sidebar')
}
function sidebars(current) {
  const out = []
  for (const [key, ids] of [...new Set(['p:' + current, ...allRootKeys()])].map((k) => [k, childrenOf(k)])) {
    for (const id of ids) {
      const rec = records.get(id)
      if (!rec || rec.type !== 'sidebar') continue
      const o = rec.content.options || {}
      if (key === 'p:' + current || o.shared) out.push(rec)
    }
  }
  return [...new Map(out.map((r) => [r.id, r])).values()]
}
function allRootKeys() {
  return [...structure.value.byParent.keys()].filter((k) => k.startsWith('p:'))
}

const Shell = defineComponent({
  name: 'QdShell',
  setup() {
    const current = computed(() => pageKey(currentPage.value))
    return () => {
      const cur = current.value
      const pageKeys = new Set(allRootKeys().map((k) => k.slice(2)))
      pageKeys.add(cur)
      pageKeys.delete('header_bar')
      const bars = sidebars(cur)
      const side = (pos) => bars.filter((r) => ((r.content.options || {}).position || 'left') === pos)
        .map((r) => h('aside', { class: ['qd-sidebar', 'qd-sidebar-' + pos], key: r.id }, [nodeVNode(r.id)]))
      const pages = [...pageKeys].map((key) => {
        const attrs = key.startsWith('second_') ? { id: key } : { class: namespaceOf(key) }
        return h('div', {
          ...attrs,
          key,
          'data-page': key,
          class: [attrs.class, 'qd-page'],
          style: key === cur ? null : { display: 'none' },
        }, roots(key).map(nodeVNode))
      })
      const header = roots('header_bar')
      const body = [
        header.length ? h('header', { class: [namespaceOf('header_bar'), 'qd-header'] }, header.map(nodeVNode)) : null,
        h('div', { class: 'qd-body' }, [
          ...side('left'),
          h('main', { class: 'qd-main' }, pages),
          ...side('right'),
        ]),
        connection.value === 'lost'
          ? h('div', { class: 'qd-connection-lost', role: 'alert' }, [
            'The connection to the server was lost. ',
            h('a', { href: location.href, onClick: (e) => { e.preventDefault(); location.reload() } }, 'Reload the page'),
          ])
          : null,
      ]
      // Vuetify's layout components (app bars, drawers) need an application
      // root: the page has one when its first records use Vuetify; a plain
      // root otherwise (a later layout component gets a layout of its own).
      if (rootState.vapp) return h(vuetifyState.VApp, { class: 'qd-app' }, () => body)
      void loadedTick.value // Vuetify's theme class once it is in
      return h('div', { class: ['qd-app', 'qd-app-plain', isLoaded('vuetify') ? 'v-theme--light' : null] },
        [h('div', { class: 'qd-app-wrap' }, body)])
    }
  },
})

const app = createApp(Shell)
app.config.errorHandler = (err, _vm, info) => reportError('render (' + info + ')', err)
app.config.warnHandler = () => {}
app.component('mycell', MyCell)
app.component('qd-plotly', QdPlotly)
setApp(app)

// Globals that component scripts use. Until its chunk is in, each stands
// in: a call loads Element Plus' service and makes it then (a promise).
for (const [name, key] of [['ElMessageBox', 'el:message-box'], ['ElMessage', 'el:message'], ['ElNotification', 'el:notification']]) {
  const later = (path) => (...args) => load(key).then(() => {
    let f = window[name]
    for (const p of path) f = f[p]
    return f(...args)
  })
  window[name] = new Proxy(later([]), { get: (target, prop) => (typeof prop === 'string' && prop !== 'then' ? later([prop]) : undefined) })
}
window.wirestage = wirestage

// Frames are applied in order. One that needs chunks not loaded yet waits
// for them (and the frames after it wait too), so no record mounts before
// its kind, components and styles are in.
function frameNeeds(frame) {
  const keys = new Set()
  let promises = null
  const add = (k) => {
    if (typeof k === 'string') keys.add(k)
    else if (k && typeof k.then === 'function') (promises || (promises = [])).push(k)
  }
  if (frame.type === 'server_mutation' && Array.isArray(frame.components)) {
    for (const raw of frame.components) {
      if (!raw || typeof raw !== 'object') continue
      try {
        kindNeeds(raw, add)
      } catch (err) {
        reportError('record ' + raw.id, err)
      }
    }
  } else if (frame.type === 'server_command') {
    commandNeeds(frame.func, frame.data, add)
  }
  const wait = ensure(keys)
  if (!promises) return wait
  return Promise.all(wait ? [wait, ...promises] : promises)
}

let frames = 0
let mounted = false
function applyFrame(frame) {
  try {
    if (frame.binary !== undefined) return withMedia((m) => m.pcmFrame(frame.binary))
    if (frame.type === 'server_mutation') {
      const muts = Array.isArray(frame.mutations) ? frame.mutations : []
      const patch = muts.some((m) => m && m.op === 'patch')
      applyComponents(frame.components, !patch)
    } else if (frame.type === 'server_command') {
      runCommand(frame.func, frame.data)
    }
  } catch (err) {
    reportError('frame', err)
  } finally {
    frames++
    window.__quendal.frames = frames
  }
}

function mount() {
  if (mounted) return
  mounted = true
  rootState.vapp = isLoaded('vuetify')
  app.mount('#app')
}

const queue = []
let waiting = false
function drain() {
  while (queue.length) {
    const frame = queue[0]
    if (!frame.__qdReady) {
      frame.__qdReady = true
      let wait = null
      try {
        wait = frameNeeds(frame)
      } catch (err) {
        reportError('frame', err)
      }
      if (wait) {
        waiting = true
        wait.catch((err) => reportError('chunk', err)).then(() => {
          waiting = false
          drain()
        })
        return
      }
    }
    queue.shift()
    applyFrame(frame)
    if (!mounted) mount()
  }
}

wire.onFrame = (frame) => {
  if (!frame || typeof frame !== 'object') return
  queue.push(frame)
  if (!waiting) drain()
}
window.__quendal = { frames: 0, connected: true, records, currentPage }

wire.onClose = () => {
  connection.value = 'lost'
  mount()
}
wire.connect(currentPage.value)
startPages()
