// The media code is loaded on first use: when the first media record (its kinds are
// registered with `loadMedia` in main.js), binary frame or "audio_metadata" command
// arrives. Frames and commands that come before it has loaded wait, in their order.
import { reportError } from './runtime.js'

let media = null
let loading = null
const waiting = []

function run(fn) {
  try {
    fn(media)
  } catch (err) {
    reportError('media', err)
  }
}

export function loadMedia() {
  if (!loading) {
    loading = import('./media.js').then((m) => {
      media = m
      for (const fn of waiting.splice(0)) run(fn)
      return m
    })
  }
  return loading
}

export function withMedia(fn) {
  if (media) run(fn)
  else {
    waiting.push(fn)
    loadMedia().catch((err) => reportError('media', err))
  }
}
