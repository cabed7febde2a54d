// The "markdown" kind, a chunk of its own with markdown-it and DOMPurify:
// Markdown rendered here; inline HTML is sanitised, keeping the slot spans,
// and the children of each slot are mounted into its span.
import { defineComponent, h, ref, shallowRef, onMounted, onUpdated, Teleport, computed } from 'vue'
import MarkdownIt from 'markdown-it'
import DOMPurify from 'dompurify'
import { childrenOf, structure } from './store.js'
import { nodeVNode, wrapperStyle } from './nodes.js'

const md = new MarkdownIt({ html: true, linkify: true, breaks: false })
// A purifier of its own: its hook keeps the id of every span, which the slots
// need whatever their name ("title", "name" and the like would otherwise be
// dropped as names that could shadow document properties; a span's id never
// does).
const mdPurify = DOMPurify(window)
mdPurify.addHook('uponSanitizeAttribute', (node, data) => {
  if (data.attrName === 'id' && node.nodeName === 'SPAN') data.forceKeepAttr = true
})
// A slot's tip shows as the browser's tooltip of its span.
mdPurify.addHook('afterSanitizeAttributes', (node) => {
  if (node.nodeName === 'SPAN' && node.hasAttribute('data-tip') && !node.hasAttribute('title')) {
    node.setAttribute('title', node.getAttribute('data-tip'))
  }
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
        if (target) teleports.push(h(Teleport, { to: target, key: html.value + '|' + sec }, ids.map(nodeVNode)))
        else unplaced.push(...ids)
      }
      const own = childrenOf('c:' + rec.id)
      return h('div', {
        id: rec.id,
        ref: root,
        class: ['qd-c', 'qd-markdown', o.className, o.class],
        style: wrapperStyle(rec, o.style),
      }, [body, ...teleports, ...own.map(nodeVNode), rendered === html.value ? unplaced.map(nodeVNode) : null])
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

