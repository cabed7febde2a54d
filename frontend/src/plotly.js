// <qd-plotly>: one Plotly figure. The library is a chunk of its own, loaded
// when the first chart mounts, so pages without one never fetch it.
import { defineComponent, h, ref, watch, onMounted, onBeforeUnmount } from 'vue'
import { reportError } from './runtime.js'

let library = null
const loadPlotly = () => (library ??= import('plotly.js-dist-min').then((m) => m.default ?? m))

// Plotly writes computed ranges and internal state into what it is handed,
// so it draws a copy and the record keeps what the server sent.
const plain = (value) => JSON.parse(JSON.stringify(value ?? null))

export const QdPlotly = defineComponent({
  name: 'QdPlotly',
  props: {
    figure: { type: Object, default: () => ({}) },
    config: { type: Object, default: () => ({}) },
  },
  setup(props) {
    const el = ref(null)
    let Plotly = null
    let observer = null
    let gone = false

    const draw = () => {
      if (!Plotly || !el.value) return
      const fig = plain(props.figure) || {}
      const config = { responsive: true, ...(plain(props.config) || {}) }
      Plotly.react(el.value, fig.data || [], fig.layout || {}, config)
        .then(() => (fig.frames ? Plotly.addFrames(el.value, fig.frames) : null))
        .catch((err) => reportError('plotly figure', err))
    }

    onMounted(async () => {
      try {
        Plotly = await loadPlotly()
      } catch (err) {
        reportError('plotly', err)
        return
      }
      if (gone || !el.value) return
      draw()
      observer = new ResizeObserver(() => {
        if (Plotly && el.value && el.value.offsetParent !== null) Plotly.Plots.resize(el.value)
      })
      observer.observe(el.value)
    })
    watch(() => JSON.stringify([props.figure ?? null, props.config ?? null]), draw)
    onBeforeUnmount(() => {
      gone = true
      if (observer) observer.disconnect()
      if (Plotly && el.value) Plotly.purge(el.value)
    })
    return () => h('div', { ref: el, class: 'qd-plotly' })
  },
})
