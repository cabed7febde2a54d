// Component kinds: how the browser renders each record `type`. This is the
// one place a kind registers itself (main.js holds the list):
//
//   registerKind('html', HtmlKind)
//     a component in the first bundle;
//   registerKind('echarts', { load: () => import('./echarts.js').then((m) => m.EchartsKind) })
//     a chunk of its own, fetched when the first record of that type
//     arrives; the frame that brings the record waits for it, so a record
//     never mounts before its kind is in;
//   registerKind('vuetify', { component: VuetifyKind, needs(raw, add) {...} })
//     a component in the first bundle, with its needs given beside it;
//   any form may carry `needs(raw, add)`:
//     called for every record of the kind that a frame brings, before the
//     frame is applied; it names the library chunks the record needs with
//     add(key) (keys of libs.js, e.g. "el:button", "bi") or hands add() a
//     promise to wait for (a file to fetch first).
//
// A component that templates use by name and whose library is a chunk
// (`<qd-plotly>`) is declared with defineNamedChunk (libs.js) instead.
//
// A kind's component gets the prop `rec`: the record with `id`, `type`,
// `content` (reactive), `handlers`, `parent`, `page`. It renders the
// element whose id is the record id; `childVNodes` (nodes.js) renders the
// records mounted under it. Every kind's component is made a record
// boundary (boundary.js): a record that cannot be drawn shows nothing and
// leaves the rest of the page as it is.
import { defineChunk, isLoaded } from './libs.js'
import { recordBoundary } from './boundary.js'

export const kinds = {} // type -> component, or { load, needs, component }

export function registerKind(type, kind) {
  const entry = kind && (typeof kind.load === 'function' || kind.component) ? { ...kind } : { component: kind, needs: kind && kind.needs }
  if (entry.component) entry.component = recordBoundary(entry.component)
  if (entry.load) {
    defineChunk('kind:' + type, () => entry.load().then((comp) => { entry.component = recordBoundary(comp) }))
  }
  kinds[type] = entry
}

// The component of a kind, or null while its chunk is not in (or unknown).
export function kindComponent(type) {
  const entry = kinds[type]
  if (!entry) return null
  if (entry.component === undefined && !entry.load) return entry // registered as a bare component
  return entry.component || null
}

// What a record of that type needs before it can mount.
export function kindNeeds(raw, add) {
  const entry = kinds[raw.type]
  if (!entry) return
  if (entry.load && !isLoaded('kind:' + raw.type)) add('kind:' + raw.type)
  if (typeof entry.needs === 'function') entry.needs(raw, add)
}
