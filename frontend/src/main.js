import { createApp, defineComponent, h, computed } from 'vue'
import ElementPlus, { ElMessageBox, ElMessage, ElNotification } from 'element-plus'
import * as ElementIcons from '@element-plus/icons-vue'
import { createVuetify } from 'vuetify'
import * as vuetifyComponents from 'vuetify/components'
import { VApp } from 'vuetify/components'
import * as vuetifyDirectives from 'vuetify/directives'
import 'element-plus/dist/index.css'
import 'vuetify/styles'
import '@mdi/font/css/materialdesignicons.css'
import 'bootstrap-icons/font/bootstrap-icons.css'
import './style.css'

import { records, childrenOf, applyComponents, structure } from './store.js'
import { kinds } from './registry.js'
import { QdNode, QdChildren, QdSlot, MyCell, VuetifyKind } from './nodes.js'
import {
  HtmlKind, PluginKind, SidebarKind, WhenKind, MarkdownKind, TestitKind, VueFileKind, EchartsKind, wirestage,
} from './kinds.js'
import { runCommand } from './commands.js'
import { mediaKinds, withMedia } from './medialoader.js'
import { QdPlotly } from './plotly.js'
import { startPages } from './pages.js'
import { wire, currentPage, pageKey, namespaceOf, reportError, connection } from './runtime.js'

Object.assign(kinds, {
  vuetify: VuetifyKind,
  vue_file: VueFileKind,
  html: HtmlKind,
  plugin: PluginKind,
  sidebar: SidebarKind,
  when: WhenKind,
  markdown: MarkdownKind,
  testit: TestitKind,
  echarts: EchartsKind,
})
Object.assign(kinds, mediaKinds)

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
        .map((r) => h('aside', { class: ['qd-sidebar', 'qd-sidebar-' + pos], key: r.id }, [h(QdNode, { id: r.id })]))
      const pages = [...pageKeys].map((key) => {
        const attrs = key.startsWith('second_') ? { id: key } : { class: namespaceOf(key) }
        return h('div', {
          ...attrs,
          key,
          'data-page': key,
          class: [attrs.class, 'qd-page'],
          style: key === cur ? null : { display: 'none' },
        }, roots(key).map((id) => h(QdNode, { id, key: id })))
      })
      const header = roots('header_bar')
      // Vuetify's layout components (app bars, drawers) need an application root.
      return h(VApp, { class: 'qd-app' }, () => [
        header.length ? h('header', { class: [namespaceOf('header_bar'), 'qd-header'] }, header.map((id) => h(QdNode, { id, key: id }))) : null,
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
      ])
    }
  },
})

const app = createApp(Shell)
app.config.errorHandler = (err, _vm, info) => reportError('render (' + info + ')', err)
app.config.warnHandler = () => {}
app.use(ElementPlus)
app.use(createVuetify({ components: vuetifyComponents, directives: vuetifyDirectives }))
for (const [name, comp] of Object.entries(ElementIcons)) app.component(name, comp)
app.component('qd-node', QdNode)
app.component('qd-children', QdChildren)
app.component('qd-slot', QdSlot)
app.component('mycell', MyCell)
app.component('qd-plotly', QdPlotly)

// Globals that component scripts use.
Object.assign(window, { ElMessageBox, ElMessage, ElNotification, wirestage })

let frames = 0
wire.onFrame = (frame) => {
  try {
    if (frame.binary !== undefined) return withMedia((m) => m.pcmFrame(frame.binary))
    if (!frame || typeof frame !== 'object') return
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
window.__quendal = { frames: 0, connected: true, records, currentPage }

app.mount('#app')
wire.onClose = () => { connection.value = 'lost' }
wire.connect(currentPage.value)
startPages()
