// The browser's copy of the component records, patched in place so that an
// update never re-creates a component (no flicker, focus kept, children kept).
import { reactive, shallowReactive, shallowRef, triggerRef } from 'vue'

export const records = shallowReactive(new Map()) // id -> record (shallowReactive)
// The lists of children by parent key, each a ref of its own, so a change of
// one list re-renders only the record (or page) that shows it. `structure`
// holds the map of non-empty lists and changes only when a key comes or goes.
const lists = new Map() // key -> shallowRef([...ids])
const byParent = new Map() // key -> [...ids], non-empty lists only
export const structure = shallowRef({ byParent })
export const order = [] // ids in the order of the last full sync, then creation
export const instances = new Map() // id -> { callMethod, refs } of mounted components
export const display = reactive({}) // id -> 'block' | 'none', from batch_process
const EMPTY = Object.freeze([])

// The key under which a record's children are grouped.
export function parentKey(rec) {
  const p = rec.parent
  if (p === null || p === undefined || p === '') return 'p:' + (rec.page || 'main')
  if (typeof p === 'object') return 's:' + p.id + ':' + p.sec_id
  return 'c:' + p
}

export function childrenOf(key) {
  let r = lists.get(key)
  if (!r) lists.set(key, (r = shallowRef(EMPTY)))
  return r.value
}

function sameIds(a, b) {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

function rebuild() {
  const next = new Map()
  for (const id of order) {
    const rec = records.get(id)
    if (!rec) continue
    const key = parentKey(rec)
    let list = next.get(key)
    if (!list) next.set(key, (list = []))
    list.push(id)
  }
  let keysChanged = false
  for (const key of byParent.keys()) {
    if (!next.has(key)) {
      byParent.delete(key)
      keysChanged = true
      const r = lists.get(key)
      if (r) r.value = EMPTY
    }
  }
  for (const [key, list] of next) {
    if (!byParent.has(key)) keysChanged = true
    byParent.set(key, list)
    const r = lists.get(key)
    if (!r) lists.set(key, shallowRef(list))
    else if (!sameIds(r.value, list)) r.value = list
  }
  // lists read for records that are gone
  for (const [key, r] of lists) {
    if (r.value === EMPTY && key[0] !== 'p') {
      const id = key.slice(2).split(':')[0]
      if (!records.has(id)) lists.delete(key)
    }
  }
  if (keysChanged) {
    structure.value = { byParent }
    triggerRef(structure)
  }
}

// A template component's CSS (its `_css` data key): one style element per
// record, kept in step with the data; nothing at all when there is none.
const cssEls = new Map()
function syncCss(id, css) {
  let el = cssEls.get(id)
  if (typeof css !== 'string' || css === '') {
    if (el) el.textContent = ''
    return
  }
  if (!el) {
    if (typeof document === 'undefined') return
    el = document.createElement('style')
    el.setAttribute('data-qd-css', id)
    document.head.appendChild(el)
    cssEls.set(id, el)
  }
  if (el.textContent !== css) el.textContent = css
}
function dropCss(id) {
  const el = cssEls.get(id)
  if (el) {
    el.remove()
    cssEls.delete(id)
  }
}

function same(a, b) {
  if (a === b) return true
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) {
    return typeof a === 'number' && typeof b === 'number' && Number.isNaN(a) && Number.isNaN(b)
  }
  try {
    return JSON.stringify(a) === JSON.stringify(b)
  } catch {
    return false
  }
}

// Bring `target` (reactive) to the keys and values of `source`, touching only
// what changed, so Vue re-renders without replacing anything.
export function patchObject(target, source) {
  if (!source || typeof source !== 'object') source = {}
  for (const k of Object.keys(target)) if (!(k in source)) delete target[k]
  for (const k of Object.keys(source)) if (!(k in target) || !same(target[k], source[k])) target[k] = source[k]
}

function json(v) {
  try {
    return JSON.stringify(v) ?? 'undefined'
  } catch {
    return null
  }
}

// Component data is merged three ways: a key whose value is still the one the
// server is known to hold (the last it sent, or the last the browser sent it
// with an event) keeps what the browser made of it (a v-model edit, a
// template's own write), so an update of one key never undoes typing in
// another; a key the server changed takes the server's value.
//
// `echoes` (key -> [value, time sent] in the order sent) holds the browser's
// own edits that travelled with its events. A server value that is one of
// them, while the browser has moved on, is the server handing back what it
// was told (each keystroke's answer arrives while the next is typed): it
// keeps the browser's newer text. Edits before the one echoed are then
// settled; that one stays, as the answers to several events can all carry
// the value the server held when they left. Only recent edits count: a
// server that later sets a value the user once passed through (a reset, a
// clamp) is not taken for an echo.
export const ECHO_MS = 2000

export function mergeData(target, source, seen, echoes = null, now = Date.now()) {
  if (!source || typeof source !== 'object') source = {}
  for (const k of Object.keys(target)) {
    if (!(k in source)) {
      delete target[k]
      seen.delete(k)
      if (echoes) echoes.delete(k)
    }
  }
  for (const k of Object.keys(source)) {
    const js = json(source[k])
    if (js !== null && seen.get(k) === js && k in target) continue
    const past = echoes && js !== null ? echoes.get(k) : undefined
    if (past) while (past.length && now - past[0][1] > ECHO_MS) past.shift()
    const at = past ? past.findIndex((e) => e[0] === js) : -1
    if (at >= 0 && k in target) {
      past.splice(0, at)
      seen.set(k, js)
      if (json(target[k]) !== js) continue
    } else if (echoes) {
      echoes.delete(k)
    }
    if (!(k in target) || !same(target[k], source[k])) target[k] = source[k]
    seen.set(k, js)
  }
}

// Called as an event leaves with the record's data as the browser holds it.
// The server's handlers keep what an event brings (a form component stores
// the value without sending it back), so the values sent become what the
// server is known to hold: a later push of another value for such a key (the
// app emptying a field it was sent) is a change and is applied. The values
// that differ from what the server held before are kept as possible echoes.
export function noteSent(id, data, now = Date.now()) {
  const rec = records.get(id)
  if (!rec || !rec.echoes || !data || typeof data !== 'object') return
  for (const k of Object.keys(data)) {
    const js = json(data[k])
    if (js === null) continue
    let list = rec.echoes.get(k)
    const last = list && list[list.length - 1]
    if (last && last[0] === js) {
      last[1] = now
    } else if (js !== rec.seen.get(k)) {
      if (!list) rec.echoes.set(k, (list = []))
      list.push([js, now])
      if (list.length > 64) list.shift()
    }
    rec.seen.set(k, js)
  }
}

function remember(data) {
  const seen = new Map()
  if (data && typeof data === 'object') for (const k of Object.keys(data)) seen.set(k, json(data[k]))
  return seen
}

function normalise(raw) {
  const content = raw.content && typeof raw.content === 'object' ? raw.content : {}
  if (raw.type === 'vuetify') {
    if (!content.options || typeof content.options !== 'object') content.options = {}
    if (!content.options.data || typeof content.options.data !== 'object') content.options.data = {}
  }
  return content
}

let serial = 0
function createRecord(raw) {
  const content = reactive(normalise(raw))
  return shallowReactive({
    id: raw.id,
    key: raw.id + '#' + ++serial, // a new record object mounts anew
    type: raw.type,
    page: raw.page || 'main',
    parent: raw.parent ?? null,
    handlers: raw.handlers || {},
    initial_data: raw.initial_data,
    content,
    version: 0,
    seen: remember(raw.type === 'vuetify' ? content.options.data : content.data),
    echoes: new Map(),
  })
}

function updateRecord(rec, raw, fullSync) {
  const content = normalise(raw)
  if (rec.type === 'vuetify') {
    const cur = rec.content
    if (cur.template !== content.template) cur.template = content.template
    const { data, ...opts } = content.options
    const { data: curData, ...curOpts } = cur.options
    for (const k of Object.keys(curOpts)) if (!(k in opts)) delete cur.options[k]
    for (const k of Object.keys(opts)) if (!same(curOpts[k], opts[k])) cur.options[k] = opts[k]
    mergeData(curData, stripConsumed(rec.id, data, fullSync), rec.seen, rec.echoes)
    for (const k of Object.keys(cur)) if (!(k in content)) delete cur[k]
    for (const k of Object.keys(content)) if (k !== 'template' && k !== 'options' && !same(cur[k], content[k])) cur[k] = content[k]
  } else if (rec.type === 'vue_file') {
    if (rec.content.vuefile !== content.vuefile) rec.content.vuefile = content.vuefile
    if (!rec.content.data || typeof rec.content.data !== 'object' || !content.data || typeof content.data !== 'object') {
      if (!same(rec.content.data, content.data)) rec.content.data = content.data
    } else {
      mergeData(rec.content.data, stripConsumed(rec.id, content.data, fullSync), rec.seen, rec.echoes)
    }
  } else {
    patchObject(rec.content, content)
  }
  rec.handlers = raw.handlers || {}
  if (!same(rec.initial_data, raw.initial_data)) rec.initial_data = raw.initial_data
  if (rec.page !== (raw.page || 'main')) rec.page = raw.page || 'main'
  rec.version++
  delete display[rec.id]
}

// A single-file component that has carried out the command held in its data
// acknowledges it; a later full page sync that still holds that very command
// must not run it a second time. An explicit push of the component does.
const consumed = new Map()
export function consumeCommand(id) {
  const rec = records.get(id)
  const data = rec && (rec.type === 'vue_file' ? rec.content.data : rec.content.options?.data)
  consumed.set(id, data && data.command !== undefined ? JSON.stringify(data.command) : '__any__')
  if (data && typeof data === 'object') delete data.command
}
function stripConsumed(id, data, fullSync) {
  if (!consumed.has(id) || !data || typeof data !== 'object' || data.command === undefined) return data
  const mark = consumed.get(id)
  if (fullSync && (mark === '__any__' || mark === JSON.stringify(data.command))) {
    const { command, ...rest } = data
    return rest
  }
  consumed.delete(id)
  return data
}

// Apply the `components` of a server_mutation frame.
export function applyComponents(list, fullSync) {
  if (!Array.isArray(list)) list = []
  let changed = false
  const seen = new Set()
  const newOrder = []
  for (const raw of list) {
    if (!raw || typeof raw !== 'object' || raw.id === undefined || raw.id === null) continue
    const id = String(raw.id)
    raw.id = id
    seen.add(id)
    newOrder.push(id)
    const rec = records.get(id)
    if (!rec || rec.type !== raw.type) {
      const made = createRecord(raw)
      records.set(id, made)
      if (made.type === 'vuetify') syncCss(id, made.content.options.data._css)
      else if (rec) dropCss(id)
      changed = true
      continue
    }
    const newParent = raw.parent ?? null
    if (!same(rec.parent, newParent)) {
      rec.parent = newParent
      changed = true
    }
    if (rec.page !== (raw.page || 'main')) changed = true
    try {
      updateRecord(rec, raw, fullSync)
      if (rec.type === 'vuetify') syncCss(id, rec.content.options.data._css)
    } catch (err) {
      console.error('[quendal] record', id, 'not applied:', err)
    }
  }
  if (fullSync) {
    for (const id of [...records.keys()]) {
      if (!seen.has(id)) {
        records.delete(id)
        dropCss(id)
        changed = true
      }
    }
    if (order.length !== newOrder.length || order.some((id, i) => id !== newOrder[i])) changed = true
    order.length = 0
    order.push(...newOrder)
  } else {
    for (const id of newOrder) {
      if (!order.includes(id)) {
        order.push(id)
        changed = true
      }
    }
  }
  if (changed) rebuild()
}
