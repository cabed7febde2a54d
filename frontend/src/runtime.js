// Shared state of the page: the socket, the page shown, and the helpers that
// every component kind uses.
import { ref, toRaw } from 'vue'
import { Wire } from './wire.js'
import { records, noteSent } from './store.js'

export const wire = new Wire(() => {})

// Page names as the address bar shows them: "main" for "/", "docs/intro" for
// "/docs/intro".
export function pageFromPath(pathname) {
  let p = decodeURIComponent(pathname || '/').replace(/^\/+|\/+$/g, '')
  if (p.endsWith('.py')) p = p.slice(0, -3)
  return p === '' ? 'main' : p
}

export function pathFromPage(name) {
  return name === 'main' || name === '' ? '/' : '/' + name.split('/').map(encodeURIComponent).join('/')
}

export function pageKey(name) {
  if (name === 'main' || name === '' || name === 'header_bar') return name || 'main'
  return 'second_' + name.replaceAll('/', '___')
}

// The class a page element carries when its key is not a "second_" key.
export function namespaceOf(key) {
  if (key.startsWith('second_')) return key
  let safe = key.replace(/[^a-zA-Z0-9]/g, '-')
  if (!safe || !/^[a-zA-Z]/.test(safe)) safe = 'page-' + safe
  return 'page-' + safe
}

export const currentPage = ref(pageFromPath(location.pathname))
export const connection = ref('open') // 'open' | 'lost'
export const loadedPages = new Set()

// Front-end data sent with an event: the component's data as the browser holds it.
export function frontData(id) {
  const rec = records.get(id)
  if (!rec) return {}
  const c = rec.content
  let d = rec.type === 'vuetify' ? c.options && c.options.data : rec.type === 'vue_file' ? c.data : null
  d = d ? toRaw(d) : null
  return d && typeof d === 'object' && !Array.isArray(d) ? d : {}
}

export function onserverFor(id) {
  return (key, value) => {
    const data = frontData(id)
    noteSent(id, data)
    wire.event(id, String(key), value === undefined ? null : value, data)
  }
}

export function reportError(where, err) {
  console.error('[quendal]', where, err)
}
