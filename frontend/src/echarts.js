// The "echarts" kind, a chunk of its own with ECharts.
import { defineComponent, h, ref, watch, onMounted, onBeforeUnmount, markRaw } from 'vue'
import * as echarts from 'echarts'
import { instances } from './store.js'
import { wrapperStyle } from './nodes.js'
import { onserverFor, reportError } from './runtime.js'

function cssSize(v) {
  if (v === null || v === undefined || v === '') return undefined
  return typeof v === 'number' ? v + 'px' : String(v)
}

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
    onMounted(() => {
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

