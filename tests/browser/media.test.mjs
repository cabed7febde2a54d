// The media players against the real server running tests/browser/media_app/app.py.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { ROOT, missing, servePage, statusIs } from './harness.mjs'

const APP = path.join(ROOT, 'tests', 'browser', 'media_app', 'app.py')
const why = missing('vuetify', 'parlune', 'relaydesk') || (await mediaMissing())

async function mediaMissing() {
  const { execFileSync } = await import('node:child_process')
  const { PYTHON } = await import('./harness.mjs')
  try {
    execFileSync(PYTHON, ['-c', 'import quendal.qd_ui.web_audio, quendal.qd_ui.audio, quendal.qd_ui.video'], { cwd: ROOT, stdio: 'ignore' })
    return null
  } catch {
    return 'not built yet: media modules'
  }
}

let page = null
let problems = []

servePage(APP, why, (opened) => ({ page, problems } = opened))

test('pushed PCM in frames of odd lengths plays whole, at the announced format, without a decode error', async (t) => {
  if (why) return t.skip(why)
  await page.waitForSelector('.qd-web-audio')
  await page.click('#push')
  const frames = 6000
  const stats = await page.waitForFunction((n) => {
    const m = window.__quendal.media
    return m && m.sampleFrames === n && m.frames === 8 && m
  }, frames)
  const m = await stats.jsonValue()
  let sum = 0
  for (let i = 0; i < frames; i++) sum += 3 * (i % 10000)
  assert.equal(m.bytes, frames * 4)
  assert.equal(m.errors, 0, m.lastError)
  assert.equal(m.sum, sum) // every sample decoded in its own channel, none shifted
  assert.deepEqual(m.last, [5999, 11998])
  assert.equal(m.buffers, 6) // the frames of 1 and 2 bytes complete no sample frame
  assert.deepEqual(m.format, [8000, 2])
  assert.equal(m.carry, 0)
  assert.deepEqual(problems, [])
})

test('the audio player loads a file through the media route and seeks on the server\'s command', async (t) => {
  if (why) return t.skip(why)
  const src = await page.$eval('.qd-audio audio', (a) => a.getAttribute('src'))
  assert.match(src, /^\/media\/[^/]+\/tone\.wav$/)
  await page.waitForFunction(() => document.querySelector('.qd-audio audio').readyState >= 1)
  assert.equal(await page.$eval('.qd-audio audio', (a) => Math.round(a.duration * 10) / 10), 1.5)
  await page.click('#seek-audio')
  await page.waitForFunction(() => Math.abs(document.querySelector('.qd-audio audio').currentTime - 0.5) < 0.01)
  assert.equal(await page.$eval('.qd-audio a.qd-audio-download', (a) => a.getAttribute('href')), src)
})

test('the video player loads its source through the media route and seeks with ranges', async (t) => {
  if (why) return t.skip(why)
  const src = await page.$eval('.qd-video video', (v) => v.getAttribute('src'))
  assert.match(src, /^\/media\/[^/]+\/tone\.wav$/)
  await page.waitForFunction(() => document.querySelector('.qd-video video').readyState >= 1)
  const seeked = await page.evaluate(() => new Promise((resolve) => {
    const v = document.querySelector('.qd-video video')
    v.addEventListener('seeked', () => resolve(v.currentTime), { once: true })
    v.currentTime = 1.2
  }))
  assert.ok(Math.abs(seeked - 1.2) < 0.01, String(seeked))
  assert.equal(await page.$eval('.qd-video video', (v) => v.error), null)
})

const status = (text) => statusIs(page, text)

test('a stream the browser fetches itself: the WAV header is left out and the app hears the start', async (t) => {
  if (why) return t.skip(why)
  await page.click('#fetch')
  await status('stream started')
  const stats = await page.waitForFunction(() => {
    const m = window.__quendal.fetchedMedia
    return m && m.sampleFrames === 24000 && m
  })
  const m = await stats.jsonValue()
  assert.deepEqual([m.format, m.bytes, m.errors], [[16000, 1], 48000, 0])
})

test('the web audio player plays and pauses on the server\'s commands and reports both', async (t) => {
  if (why) return t.skip(why)
  await page.click('#play-tune')
  await status('playing')
  await page.click('#pause-tune')
  await status('paused')
})

test('an upload in the audio player reaches the app, and so does its reset', async (t) => {
  if (why) return t.skip(why)
  const input = page.locator('.qd-audio input.qd-audio-upload')
  await input.setInputFiles({ name: 'voice.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF....WAVE') })
  await status('uploaded voice.wav')
  const src = await page.locator('.qd-audio audio').last().getAttribute('src')
  assert.match(src, /^\/media\//)
  await page.click('.qd-audio button.qd-audio-reset')
  await status('upload reset')
})

test('an empty source from the server clears the web audio player instead of bringing back the first one', async (t) => {
  if (why) return t.skip(why)
  const tuneSrc = () => page.evaluate(() => {
    const box = [...document.querySelectorAll('.qd-web-audio')].find((d) => d.textContent.includes('tune'))
    return box.querySelector('audio').getAttribute('src')
  })
  assert.match(await tuneSrc(), /tone\.wav$/)
  await page.click('#clear-tune')
  await status('cleared')
  await page.waitForFunction(() => {
    const box = [...document.querySelectorAll('.qd-web-audio')].find((d) => d.textContent.includes('tune'))
    return box.querySelector('audio').getAttribute('src') === null
  })
  assert.equal(await tuneSrc(), null)
  assert.deepEqual(problems, [])
})
