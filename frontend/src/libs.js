// The libraries behind templates, loaded as chunks the first time a record
// needs them: Element Plus (one chunk per component folder, with its CSS),
// Vuetify (its core with the theme and styles, then one chunk per component
// or directive), the Element Plus icons, Bootstrap Icons and the Material
// Design icon font.
//
// A chunk is named by a key: "el:button", "v:VBtn", "vd:ripple", "vuetify",
// "icons", "bi", "mdi", "vstyles", or "kind:<type>" for a kind loaded on
// first use (registry.js). `keysOfName`, `scanText` and `scanData` find the
// keys a template, a text or a record's data needs; `ensure` loads them.
import { shallowRef } from 'vue'
import {
  elementTags, elementDirectives, elementGlobals, vuetifyTags, vuetifyDirectives, iconNames,
  elementLoaders, vuetifyLoaders, vuetifyDirectiveLoaders,
} from 'virtual:qd-libs'

export const kebab = (s) => String(s).replace(/-(\w)/g, (_, c) => c.toUpperCase()).replace(/\B([A-Z])/g, '-$1').toLowerCase()

const icons = new Set(iconNames)
let app = null
const loads = new Map() // key -> { promise, done }
const extra = new Map() // key -> loader, for keys named by others (kinds)
// Bumped each time a chunk is in: renders that met a name not loaded yet
// (a dynamic `:is`) read it and render again.
export const loadedTick = shallowRef(0)

export const vuetifyState = { VApp: null, VLayout: null }

export function setApp(a) {
  app = a
}

export function defineChunk(key, loader) {
  extra.set(key, loader)
}

// A component of the first bundle whose library comes as the chunk `key`.
const named = new Map() // kebab name -> key
export function defineNamedChunk(name, key, loader) {
  defineChunk(key, loader)
  named.set(kebab(name), key)
}

function install(mod) {
  for (const v of Object.values(mod)) {
    if (v && (typeof v === 'object' || typeof v === 'function') && typeof v.install === 'function') app.use(v)
  }
  for (const name of Object.keys(elementGlobals)) if (mod[name]) window[name] = mod[name]
  return mod
}

function registerVuetify(mod) {
  for (const [name, comp] of Object.entries(mod)) if (/^V[A-Z]/.test(name) && comp) app.component(name, comp)
  return mod
}

function loaderOf(key) {
  const at = key.indexOf(':')
  const ns = at < 0 ? key : key.slice(0, at)
  const name = at < 0 ? '' : key.slice(at + 1)
  switch (ns) {
    case 'el':
      return elementLoaders[name] && (() => elementLoaders[name]().then(install))
    case 'v':
      return vuetifyLoaders[name] && (() => Promise.all([load('vuetify'), vuetifyLoaders[name]()]).then(([, m]) => registerVuetify(m)))
    case 'vd':
      return vuetifyDirectiveLoaders[name] && (() => Promise.all([load('vuetify'), vuetifyDirectiveLoaders[name]()]).then(([, m]) => {
        for (const [dname, d] of Object.entries(m)) app.directive(dname, d)
      }))
    case 'vuetify':
      return () => import('./vuetify_core.js').then((m) => {
        app.use(m.createVuetify())
        vuetifyState.VApp = m.VApp
        vuetifyState.VLayout = m.VLayout
        app.component('VApp', m.VApp)
        app.component('VLayout', m.VLayout)
        return m
      })
    case 'icons':
      return () => import('qd-icons-all').then((m) => {
        for (const [name, comp] of Object.entries(m)) if (comp && typeof comp === 'object') app.component(name, comp)
      })
    case 'bi':
      return () => import('./css_bi.js')
    case 'mdi':
      return () => import('./css_mdi.js')
    case 'vstyles':
      return () => import('./css_vuetify.js')
    default:
      return extra.get(key) || null
  }
}

export function isLoaded(key) {
  const s = loads.get(key)
  return s ? s.done : false
}

// Loads one chunk (once); a chunk that fails is reported and counts as in,
// so the page shows what it can instead of waiting for ever.
export function load(key) {
  let s = loads.get(key)
  if (s) return s.promise
  const loader = loaderOf(key)
  s = { done: false, promise: null }
  loads.set(key, s)
  const p = loader ? Promise.resolve().then(loader) : Promise.resolve()
  s.promise = p.catch((err) => {
    console.error('[quendal] chunk', key, 'did not load:', err)
  }).then(() => {
    s.done = true
    loadedTick.value++
  })
  return s.promise
}

// null when every key is in, else a promise that settles once they all are.
export function ensure(keys) {
  let wait = null
  for (const key of keys) {
    if (isLoaded(key)) continue
    ;(wait || (wait = [])).push(load(key))
  }
  return wait && Promise.all(wait)
}

// The chunk of a component or icon name as a template writes it.
export function keyOfName(name) {
  const k = kebab(String(name).replace(/^vue:/, ''))
  if (named.has(k)) return named.get(k)
  if (k in elementTags) return 'el:' + elementTags[k]
  if (k in vuetifyTags) return 'v:' + vuetifyTags[k]
  if (icons.has(k)) return 'icons'
  return null
}

export function keyOfDirective(name) {
  const k = kebab(name)
  if (k in elementDirectives) return 'el:' + elementDirectives[k]
  if (k in vuetifyDirectives) return 'vd:' + vuetifyDirectives[k]
  return null
}

const TOKEN = /\b(?:el|v)-[a-z0-9]+(?:-[a-z0-9]+)*/g
const BI = /(?:^|[\s"'`])bi-[a-z0-9]/
const MDI = /(?:^|[\s"'`])mdi-[a-z0-9]/
const GLOBAL = /\b(ElMessageBox|ElMessage|ElNotification|ElLoading)\b/g
// Vuetify's utility classes (spacing, display, typography, colours, flex).
const UTILITY = /^(?:[mp][abelrstxy]?-n?(?:\d+|auto)|d-[a-z-]+|text-[a-z0-9-]+|bg-[a-z0-9-]+|elevation-\d+|rounded(?:-[a-z0-9-]+)?|justify-[a-z-]+|align-[a-z-]+|flex-[a-z0-9-]+|font-weight-[a-z]+|g[acr]-\d+|order-[a-z0-9-]+|float-[a-z-]+|fill-height|overflow-[a-z-]+|opacity-\d+|border(?:-[a-z0-9-]+)?)$/

export function scanClasses(text, add) {
  for (const token of String(text).split(/\s+/)) if (UTILITY.test(token)) return add('vstyles')
}

// Text that may name components or icon classes: a template, raw HTML,
// Markdown, a script. Element Plus and Vuetify class names in raw markup
// bring their component's styles.
export function scanText(text, add) {
  if (typeof text !== 'string' || text === '') return
  for (const m of text.matchAll(TOKEN)) {
    const key = keyOfName(m[0])
    if (key && key !== 'icons') add(key)
  }
  if (BI.test(text)) add('bi')
  if (MDI.test(text)) add('mdi')
  if (text.includes('El')) for (const m of text.matchAll(GLOBAL)) add('el:' + elementGlobals[m[1]])
}

export function scanMarkup(html, add) {
  scanText(html, add)
  if (typeof html === 'string' && html.includes('class')) {
    for (const m of html.matchAll(/class\s*=\s*(?:"([^"]*)"|'([^']*)')/g)) scanClasses(m[1] ?? m[2], add)
  }
}

// Strings of a record's data: component names (for a bound `:is`), icon
// names under keys that hold icons ("icon", "prefix_icon", "icons", "name"),
// icon classes, scripts that call Element Plus' services. At most `limit`
// strings are looked at.
const ICON_KEY = /icon|^name$|^is$|component/i
export function scanData(data, add, limit = 400) {
  let left = limit
  const walk = (v, depth, iconish) => {
    if (left <= 0) return
    if (typeof v === 'string') {
      left--
      if (v.length === 0) return
      if (v.length <= 40 && /^[A-Za-z][A-Za-z0-9:-]*$/.test(v)) {
        if (v.startsWith('mdi-')) return add('mdi')
        if (v.startsWith('bi-')) return add('bi')
        const key = keyOfName(v)
        if (key && (iconish || key !== 'icons')) add(key)
        return
      }
      scanText(v, add)
      return
    }
    if (!v || typeof v !== 'object' || depth > 3) return
    if (Array.isArray(v)) {
      for (const x of v) walk(x, depth + 1, iconish)
    } else {
      for (const k in v) walk(v[k], depth + 1, ICON_KEY.test(k))
    }
  }
  walk(data, 0, false)
}
