// The WebSocket to the server: frame parsing, sending events and page messages.

const SENTINEL = '\u0000qd-num:'

// The server's JSON encoder writes NaN, Infinity and -Infinity as bare words,
// which JSON.parse refuses. Only when the fast path fails, rewrite those words
// (outside strings) into tagged strings and turn them back into numbers.
export function parseFrame(text) {
  try {
    return JSON.parse(text)
  } catch (err) {
    const fixed = replaceBareNumbers(text)
    if (fixed === text) throw err
    return JSON.parse(fixed, (key, value) => {
      if (typeof value === 'string' && value.startsWith(SENTINEL)) {
        const word = value.slice(SENTINEL.length)
        return word === 'NaN' ? NaN : word === '-Infinity' ? -Infinity : Infinity
      }
      return value
    })
  }
}

function replaceBareNumbers(text) {
  let out = ''
  let i = 0
  let last = 0
  const n = text.length
  while (i < n) {
    const c = text[i]
    if (c === '"') {
      i++
      while (i < n && text[i] !== '"') i += text[i] === '\\' ? 2 : 1
      i++
      continue
    }
    let word = null
    if (c === 'N' && text.startsWith('NaN', i)) word = 'NaN'
    else if (c === 'I' && text.startsWith('Infinity', i)) word = 'Infinity'
    else if (c === '-' && text.startsWith('-Infinity', i)) word = '-Infinity'
    if (word) {
      out += text.slice(last, i) + JSON.stringify(SENTINEL + word)
      i += word.length
      last = i
      continue
    }
    i++
  }
  return last === 0 ? text : out + text.slice(last)
}

// Values handed to onserver come from templates: DOM events, elements and
// component instances cannot travel as JSON, so they are reduced or dropped.
export function toWire(value) {
  const seen = new WeakSet()
  const reduce = (v) => {
    if (v === undefined || typeof v === 'function' || typeof v === 'symbol') return null
    if (typeof v === 'number' && !Number.isFinite(v)) return null
    if (typeof v === 'bigint') return Number(v)
    if (v === null || typeof v !== 'object') return v
    if (typeof Event !== 'undefined' && v instanceof Event) {
      const out = { type: v.type }
      const t = v.target
      if (t && 'value' in t && typeof t.value !== 'object') out.value = t.value
      if ('key' in v) out.key = v.key
      if ('clientX' in v) Object.assign(out, { clientX: v.clientX, clientY: v.clientY })
      return out
    }
    if (typeof Node !== 'undefined' && v instanceof Node) return null
    if (typeof Window !== 'undefined' && v instanceof Window) return null
    if (v instanceof Date) return v.toISOString()
    if (v.__v_skip || v.$el !== undefined) return null // Vue instances and refs
    if (seen.has(v)) return null
    seen.add(v)
    if (Array.isArray(v)) return v.map(reduce)
    if (v instanceof Map) return Object.fromEntries([...v].map(([k, x]) => [String(k), reduce(x)]))
    if (v instanceof Set) return [...v].map(reduce)
    const out = {}
    for (const k of Object.keys(v)) out[k] = reduce(v[k])
    return out
  }
  return reduce(value)
}

function isBinary(v) {
  return v instanceof ArrayBuffer || ArrayBuffer.isView(v) || (typeof Blob !== 'undefined' && v instanceof Blob)
}

export class Wire {
  constructor(onFrame) {
    this.onFrame = onFrame
    this.queue = []
    this.ws = null
    this.closedByUs = false
    this.onOpen = null
    this.onClose = null
  }

  connect(pagename) {
    const early = window.__qdEarly
    window.__qdEarly = null
    let ws
    if (early && early.page === pagename && early.ws.readyState <= WebSocket.OPEN) {
      ws = early.ws
    } else {
      if (early) early.ws.close()
      const proto = location.protocol === 'https:' ? 'wss:' : 'ws:'
      ws = new WebSocket(`${proto}//${location.host}/ws?page=${encodeURIComponent(pagename)}`)
      ws.binaryType = 'arraybuffer'
    }
    this.ws = ws
    const flush = () => {
      const pending = this.queue
      this.queue = []
      for (const item of pending) ws.send(item)
      if (this.onOpen) this.onOpen()
    }
    ws.onopen = flush
    ws.onmessage = (ev) => {
      if (typeof ev.data !== 'string') {
        this.onFrame({ binary: ev.data })
        return
      }
      let frame
      try {
        frame = parseFrame(ev.data)
      } catch (err) {
        console.error('[quendal] unreadable frame dropped:', err)
        return
      }
      this.onFrame(frame)
    }
    ws.onclose = () => {
      if (window.__quendal) window.__quendal.connected = false
      if (this.onClose) this.onClose()
    }
    if (ws === (early && early.ws)) {
      for (const ev of early.frames.splice(0)) ws.onmessage(ev)
      if (ws.readyState === WebSocket.OPEN) flush()
    }
  }

  send(item) {
    if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(item)
    else this.queue.push(item)
  }

  event(id, key, value, data) {
    const binary = isBinary(value)
    const msg = {
      type: 'event',
      id,
      key,
      value: binary ? null : toWire(value),
      data: data && typeof data === 'object' ? toWire(data) || {} : {},
      binary,
    }
    this.send(JSON.stringify(msg))
    if (binary) this.send(value)
  }

  page(msg, pagename, options = {}) {
    this.send(JSON.stringify({ type: 'page', msg, pagename: pagename.replaceAll('/', '___'), options }))
  }
}
