// Media: the "audio", "video" and "web_audio" kinds, and the PCM stream that the server pushes
// as binary frames. Loaded on first use (see medialoader.js).
import { defineComponent, h, ref, computed, watch, onMounted, onBeforeUnmount } from 'vue'
import { instances } from './store.js'
import { wrapperStyle } from './nodes.js'
import { onserverFor, reportError } from './runtime.js'

const str = (v) => (typeof v === 'string' ? v : '')
const cssSize = (v) => (typeof v === 'number' ? v + 'px' : typeof v === 'string' && v !== '' ? v : undefined)
// Addresses a link may carry: web and blob addresses, never script.
function safeHref(u) {
  try {
    return ['http:', 'https:', 'blob:'].includes(new URL(u, location.href).protocol) ? u : null
  } catch {
    return null
  }
}
const optionsOf = (rec) => (rec.content.options && typeof rec.content.options === 'object' ? rec.content.options : {})

let context = null
// One audio context for the page, made on first use; browsers start it suspended until the
// user has interacted with the page, so it is resumed at the first click or key.
export function audioContext() {
  if (!context) {
    const Ctx = window.AudioContext || window.webkitAudioContext
    context = new Ctx()
    const wake = () => {
      if (context.state === 'suspended') context.resume().catch(() => {})
    }
    for (const ev of ['pointerdown', 'keydown']) document.addEventListener(ev, wake, { capture: true })
    wake()
  }
  return context
}

// ---------------------------------------------------------------------------------------------
// Raw PCM: signed 16-bit little-endian samples, channels interleaved. The bytes of successive
// frames form one stream: a frame may end inside a sample or a sample frame, and what is left
// over waits for the next one, so the audio is never shifted.

export class PcmStream {
  constructor() {
    this.sampleRate = 48000
    this.channels = 2
    this.carry = new Uint8Array(0)
    this.next = 0
    this.sources = new Set()
    this.gain = null
    this.analyser = null
    this.volume = 1
    // what a test or a visualiser may look at
    this.stats = { frames: 0, bytes: 0, sampleFrames: 0, buffers: 0, sum: 0, last: [], carry: 0, format: [48000, 2], errors: 0, lastError: '' }
  }

  output() {
    const ctx = audioContext()
    if (!this.gain) {
      this.gain = ctx.createGain()
      this.gain.gain.value = this.volume
      this.analyser = ctx.createAnalyser()
      this.gain.connect(this.analyser)
      this.analyser.connect(ctx.destination)
    }
    return ctx
  }

  format(sampleRate, channels) {
    const rate = Number(sampleRate)
    const ch = Number(channels)
    // the range an AudioBuffer accepts
    if (!Number.isFinite(rate) || rate < 3000 || rate > 768000 || !Number.isInteger(ch) || ch < 1 || ch > 32) {
      this.fail('unusable stream format: ' + sampleRate + ' Hz, ' + channels + ' channels')
      return
    }
    if (rate !== this.sampleRate || ch !== this.channels) this.carry = new Uint8Array(0)
    this.sampleRate = rate
    this.channels = ch
    this.stats.format = [rate, ch]
    this.stats.carry = this.carry.length
  }

  setVolume(v) {
    const x = Number(v)
    if (!Number.isFinite(x)) return
    this.volume = Math.max(0, x)
    if (this.gain) this.gain.gain.value = this.volume
  }

  fail(message) {
    this.stats.errors++
    this.stats.lastError = message
    reportError('pcm stream', message)
  }

  push(data) {
    const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
    this.stats.frames++
    this.stats.bytes += bytes.length
    const joined = new Uint8Array(this.carry.length + bytes.length)
    joined.set(this.carry, 0)
    joined.set(bytes, this.carry.length)
    const frameBytes = 2 * this.channels
    const usable = joined.length - (joined.length % frameBytes)
    this.carry = joined.slice(usable)
    this.stats.carry = this.carry.length
    const count = usable / frameBytes
    if (count === 0) return
    try {
      const ctx = this.output()
      const buffer = ctx.createBuffer(this.channels, count, this.sampleRate)
      const view = new DataView(joined.buffer, 0, usable)
      let sum = 0
      for (let c = 0; c < this.channels; c++) {
        const out = buffer.getChannelData(c)
        for (let i = 0; i < count; i++) {
          const s = view.getInt16((i * this.channels + c) * 2, true)
          sum += s
          out[i] = s / 32768
        }
      }
      const last = []
      for (let c = 0; c < this.channels; c++) last.push(view.getInt16(((count - 1) * this.channels + c) * 2, true))
      const src = ctx.createBufferSource()
      src.buffer = buffer
      src.connect(this.gain)
      // Buffers follow each other without gaps; after a pause the stream starts again a little ahead.
      const now = ctx.currentTime
      if (this.next < now + 0.01) this.next = now + 0.05
      src.start(this.next)
      this.next += buffer.duration
      this.sources.add(src)
      src.onended = () => this.sources.delete(src)
      this.stats.sampleFrames += count
      this.stats.buffers++
      this.stats.sum += sum
      this.stats.last = last
    } catch (err) {
      this.fail(String(err && err.message ? err.message : err))
    }
  }

  close() {
    for (const src of this.sources) {
      try {
        src.stop()
      } catch {
        // not started yet
      }
    }
    this.sources.clear()
    this.carry = new Uint8Array(0)
    this.stats.carry = 0
    this.next = 0
  }
}

// The stream of binary frames: frames carry no component id, so one stream serves the page.
export const pushed = new PcmStream()

export function audioMetadata(d) {
  d = d && typeof d === 'object' ? d : {}
  pushed.format(d.sample_rate, d.channels)
}

export function pcmFrame(data) {
  pushed.push(data)
}

if (window.__quendal) window.__quendal.media = pushed.stats

// ---------------------------------------------------------------------------------------------
// A visualisation of an analyser: waveform or spectrum.

function drawLoop(canvas, getAnalyser, getStyle) {
  let frame = 0
  let resting = false
  const draw = () => {
    frame = requestAnimationFrame(draw)
    const el = canvas.value
    if (!el) return
    const analyser = getAnalyser()
    // Nothing to show yet (a stream not started): the resting line, drawn once.
    if (!analyser && resting) return
    resting = !analyser
    const g = el.getContext('2d')
    const { width, height } = el
    g.clearRect(0, 0, width, height)
    const { type, color } = getStyle()
    g.fillStyle = color
    g.strokeStyle = color
    if (!analyser) {
      g.fillRect(0, type === 'spectrum' ? height - 1 : Math.floor(height / 2), width, 1)
    } else if (type === 'spectrum') {
      const bins = new Uint8Array(analyser.frequencyBinCount)
      analyser.getByteFrequencyData(bins)
      const w = width / bins.length
      for (let i = 0; i < bins.length; i++) {
        const v = (bins[i] / 255) * height
        g.fillRect(i * w, height - v, Math.max(1, w - 1), v)
      }
    } else {
      const wave = new Uint8Array(analyser.fftSize)
      analyser.getByteTimeDomainData(wave)
      g.beginPath()
      for (let i = 0; i < wave.length; i++) {
        const x = (i / (wave.length - 1)) * width
        const y = (wave[i] / 255) * height
        if (i) g.lineTo(x, y)
        else g.moveTo(x, y)
      }
      g.stroke()
    }
  }
  draw()
  return () => cancelAnimationFrame(frame)
}

// An <audio> element routed through the page's audio context, for a visualisation.
function elementAnalyser(el) {
  if (!el.__qdAnalyser) {
    const ctx = audioContext()
    const source = ctx.createMediaElementSource(el)
    const analyser = ctx.createAnalyser()
    source.connect(analyser)
    analyser.connect(ctx.destination)
    el.__qdAnalyser = analyser
  }
  return el.__qdAnalyser
}

// ---------------------------------------------------------------------------------------------
// "web_audio": a file player, a stream the browser fetches, and the pushed PCM stream.

export const WebAudioKind = defineComponent({
  name: 'QdWebAudio',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    const send = onserverFor(rec.id)
    const opts = computed(() => optionsOf(rec))
    const el = ref(null)
    const canvas = ref(null)
    const src = ref(str(rec.content.src) || str(opts.value.src))
    const status = ref('')
    let fetched = null // { controller, stream } of a stream the browser fetches itself
    let stopDrawing = null

    const analyser = () => {
      if (opts.value.streamMode || fetched) return (fetched ? fetched.stream : pushed).analyser
      return el.value && opts.value.showWave ? elementAnalyser(el.value) : null
    }
    const startDrawing = () => {
      if (!stopDrawing && opts.value.showWave) {
        stopDrawing = drawLoop(canvas, analyser, () => ({
          type: opts.value.visualizerType === 'spectrum' ? 'spectrum' : 'waveform',
          color: str(opts.value.visualizerColor) || '#1976D2',
        }))
      }
    }
    watch(() => opts.value.showWave, (on) => {
      if (on) startDrawing()
      else if (stopDrawing) {
        stopDrawing()
        stopDrawing = null
      }
    })
    watch(() => opts.value.volume, (v) => applyVolume(v))

    function applyVolume(v) {
      const x = Number(v)
      if (!Number.isFinite(x)) return
      if (el.value) el.value.volume = Math.min(1, Math.max(0, x))
      pushed.setVolume(x)
      if (fetched) fetched.stream.setVolume(x)
    }

    function closeStream() {
      if (fetched) {
        fetched.controller.abort()
        fetched.stream.close()
        fetched = null
      }
      pushed.close()
      status.value = ''
    }

    async function startStream(d) {
      closeStream()
      const url = str(d.url)
      if (!url) return
      const stream = new PcmStream()
      stream.format(d.sample_rate ?? 48000, d.channels ?? 2)
      stream.setVolume(opts.value.volume ?? 1)
      const controller = new AbortController()
      const mine = { controller, stream }
      fetched = mine
      if (window.__quendal) window.__quendal.fetchedMedia = stream.stats
      const init = { signal: controller.signal }
      if (d.params !== undefined && d.params !== null) {
        init.method = 'POST'
        init.headers = { 'Content-Type': 'application/json' }
        init.body = JSON.stringify(d.params)
      }
      try {
        const res = await fetch(url, init)
        if (!res.ok || !res.body) throw new Error('HTTP ' + res.status)
        send('web-audio-stream-start', { url })
        status.value = 'streaming'
        const reader = res.body.getReader()
        let head = true
        for (;;) {
          const { done, value } = await reader.read()
          if (done || fetched !== mine) break
          let chunk = value
          // a WAV header in front of the samples is not audio
          if (head && chunk.length >= 44 && chunk[0] === 0x52 && chunk[1] === 0x49 && chunk[2] === 0x46 && chunk[3] === 0x46) {
            chunk = chunk.subarray(44)
          }
          head = false
          if (chunk.length) stream.push(chunk)
        }
        if (fetched === mine) status.value = ''
      } catch (err) {
        if (fetched !== mine || controller.signal.aborted) return
        status.value = 'stream failed'
        send('web-audio-error', { message: String(err && err.message ? err.message : err) })
      }
    }

    instances.set(rec.id, {
      callMethod(method, d) {
        const a = el.value
        switch (method) {
          case 'play':
            audioContext().resume().catch(() => {})
            if (a && src.value) a.play().catch((err) => reportError('web_audio play', err))
            break
          case 'pause':
            if (a) a.pause()
            break
          case 'seek':
            if (a) a.currentTime = Math.max(0, Number(d.seconds) || 0)
            break
          case 'reload':
            // the options' "src" is the source from now on, an empty one too (it clears the player)
            src.value = 'src' in opts.value ? str(opts.value.src) : str(rec.content.src)
            if (a) a.load()
            break
          case 'setVolume':
            applyVolume(d.volume)
            break
          case 'close_stream':
            closeStream()
            break
          case 'start_stream':
            startStream(d)
            break
          default:
            console.warn('[quendal] web_audio has no method', method)
        }
      },
    })
    onMounted(() => {
      applyVolume(opts.value.volume ?? 1)
      startDrawing()
    })
    onBeforeUnmount(() => {
      instances.delete(rec.id)
      if (fetched) {
        fetched.controller.abort()
        fetched.stream.close()
        fetched = null
      }
      if (stopDrawing) stopDrawing()
    })

    const events = {
      onPlay: () => {
        audioContext().resume().catch(() => {})
        send('web-audio-play', { currentTime: el.value ? el.value.currentTime : 0 })
      },
      onPause: () => send('web-audio-pause', { currentTime: el.value ? el.value.currentTime : 0 }),
      onEnded: () => send('web-audio-ended', null),
      onError: () => {
        if (!src.value) return
        const err = el.value && el.value.error
        send('web-audio-error', { code: err ? err.code : 0, message: err ? err.message : '' })
      },
    }

    return () => {
      const o = opts.value
      const label = str(o.label)
      const minimal = o.minimal !== false
      const kids = []
      if (label && !minimal) kids.push(h('div', { class: 'qd-web-audio-label' }, label))
      // a player in stream mode without a file shows no file controls
      if (!(o.streamMode && !src.value)) {
        kids.push(h('audio', {
          ref: el,
          src: src.value || undefined,
          controls: true,
          preload: 'metadata',
          style: { width: minimal ? '300px' : '100%', height: minimal ? '32px' : undefined, maxWidth: '100%' },
          ...events,
        }))
      }
      if (minimal && label) kids.push(h('span', { class: 'qd-web-audio-label', style: 'margin-left:8px' }, label))
      if (o.showWave) kids.push(h('canvas', { ref: canvas, width: 600, height: 80, style: 'display:block;width:100%;height:80px;background:#f5f7fa;border-radius:4px' }))
      if (status.value) kids.push(h('div', { class: 'qd-web-audio-status' }, status.value))
      return h('div', {
        id: rec.id,
        class: ['qd-c', 'qd-web-audio', minimal ? 'qd-web-audio-minimal' : null],
        'data-stream-mode': o.streamMode ? 'true' : 'false',
        style: [...wrapperStyle(rec), { width: cssSize(o.width) }, o.visible === false ? { display: 'none' } : null],
      }, kids)
    }
  },
})

// ---------------------------------------------------------------------------------------------
// "audio": a plain player, with a download link and an upload when the app asks for them.

export const AudioKind = defineComponent({
  name: 'QdAudio',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    const send = onserverFor(rec.id)
    const opts = computed(() => optionsOf(rec))
    const el = ref(null)
    const canvas = ref(null)
    const uploaded = ref('') // the URL of a file the user uploaded here
    const uploading = ref(false)
    const src = computed(() => uploaded.value || str(opts.value.src))
    let stopDrawing = null

    instances.set(rec.id, {
      callMethod(method, d) {
        const a = el.value
        if (!a) return
        switch (method) {
          case 'reload':
            a.load()
            break
          case 'play':
            a.play().catch((err) => reportError('audio play', err))
            break
          case 'pause':
            a.pause()
            break
          case 'stop':
            a.pause()
            a.currentTime = 0
            break
          case 'seek':
            a.currentTime = Math.max(0, Number(d.seconds) || 0)
            break
          default:
            console.warn('[quendal] audio has no method', method)
        }
      },
    })

    const startDrawing = () => {
      if (stopDrawing || !opts.value.show_wave || !el.value) return
      stopDrawing = drawLoop(canvas, () => (el.value ? elementAnalyser(el.value) : null), () => ({ type: 'waveform', color: '#409eff' }))
    }
    onMounted(startDrawing)
    watch(() => opts.value.show_wave, (on) => (on ? startDrawing() : null))
    onBeforeUnmount(() => {
      instances.delete(rec.id)
      if (stopDrawing) stopDrawing()
    })

    async function upload(ev) {
      const file = ev.target.files && ev.target.files[0]
      if (!file) return
      const form = new FormData()
      form.append('file', file)
      uploading.value = true
      try {
        const res = await fetch('/upload', { method: 'POST', body: form })
        if (!res.ok) throw new Error('upload refused: HTTP ' + res.status)
        const answer = await res.json()
        uploaded.value = str(answer.url)
        send('audio-upload-success', answer)
      } catch (err) {
        reportError('audio upload', err)
      } finally {
        uploading.value = false
        ev.target.value = ''
      }
    }
    function reset() {
      uploaded.value = ''
      send('audio-upload-reset', null)
    }

    return () => {
      const o = opts.value
      const handlers = rec.handlers || {}
      const minimal = o.minimal === true
      const kids = [h('audio', {
        ref: el,
        src: src.value || undefined,
        controls: true,
        preload: 'metadata',
        onPlay: () => (o.show_wave ? audioContext().resume().catch(() => {}) : null),
        style: { width: minimal ? '300px' : '100%', height: minimal ? '32px' : undefined, maxWidth: '100%' },
      })]
      if (o.show_wave) kids.push(h('canvas', { ref: canvas, width: 600, height: 60, style: 'display:block;width:100%;height:60px;background:#f5f7fa;border-radius:4px' }))
      const row = []
      const href = o.downloadable && src.value ? safeHref(src.value) : null
      if (href) row.push(h('a', { href, download: '', class: 'qd-audio-download' }, 'Download'))
      if ('audio-upload-success' in handlers || 'audio-upload-reset' in handlers) {
        row.push(h('input', { type: 'file', accept: 'audio/*', class: 'qd-audio-upload', disabled: uploading.value, onChange: upload }))
        if (uploaded.value) row.push(h('button', { type: 'button', class: 'qd-audio-reset', onClick: reset }, 'Reset'))
      }
      if (row.length) kids.push(h('div', { class: 'qd-audio-tools', style: 'display:flex;gap:8px;align-items:center;margin-top:4px' }, row))
      return h('div', {
        id: rec.id,
        class: ['qd-c', 'qd-audio'],
        style: [...wrapperStyle(rec), { width: cssSize(o.width) }],
      }, kids)
    }
  },
})

// ---------------------------------------------------------------------------------------------
// "video": the source follows the options' "src"; the usual attributes pass to the element.

const VIDEO_FLAGS = ['autoplay', 'loop', 'muted', 'playsinline']

export const VideoKind = defineComponent({
  name: 'QdVideo',
  props: { rec: { type: Object, required: true } },
  setup(props) {
    const rec = props.rec
    const opts = computed(() => optionsOf(rec))
    return () => {
      const o = opts.value
      const attrs = {
        src: str(o.src) || str(rec.content.src) || undefined,
        controls: o.controls !== false,
        preload: typeof o.preload === 'string' ? o.preload : 'metadata',
        poster: str(o.poster) || undefined,
        style: { width: cssSize(o.width) || '100%', height: cssSize(o.height), maxWidth: '100%', display: 'block' },
      }
      for (const f of VIDEO_FLAGS) if (o[f]) attrs[f] = true
      return h('div', { id: rec.id, class: ['qd-c', 'qd-video'], style: wrapperStyle(rec) }, [h('video', attrs)])
    }
  },
})
