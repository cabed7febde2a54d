// Slider, selectable list, switch, radio group, number input, rating, colour picker and upload
// in a real browser, against tests/browser/form_controls_app/app.py: each control is used as a
// person would, and its callback's report shows up in the page's status line.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { ROOT, missing, startServer, launchBrowser, openPage } from './harness.mjs'

const APP = path.join(ROOT, 'tests', 'browser', 'form_controls_app', 'app.py')
const NAMES = ['slider', 'pickrows', 'switch', 'radio', 'input_number', 'rate', 'colorpicker', 'upload']
const why = missing('vuetify', 'relaydesk', ...NAMES)

let server = null
let browser = null
let page = null
let problems = []
let uploads = null

before(async () => {
  if (why) return
  uploads = mkdtempSync(path.join(tmpdir(), 'qd-uploads-'))
  const saved = process.env.QUENDAL_UPLOAD_DIR
  process.env.QUENDAL_UPLOAD_DIR = uploads
  try {
    server = await startServer(APP)
  } finally {
    if (saved === undefined) delete process.env.QUENDAL_UPLOAD_DIR
    else process.env.QUENDAL_UPLOAD_DIR = saved
  }
  browser = await launchBrowser()
  ;({ page, problems } = await openPage(browser.context, server.url + '/'))
  await page.waitForSelector('#status')
})

after(async () => {
  if (browser) await browser.close()
  if (server) await server.stop()
  if (uploads) rmSync(uploads, { recursive: true, force: true })
})

const status = (text) =>
  page.waitForFunction((t) => document.querySelector('#status').textContent.trim() === t, text)
// Waits until the element's background colour settles on `colour` (switches animate it).
const backgroundBecomes = async (locator, colour) =>
  page.waitForFunction(([el, c]) => getComputedStyle(el).backgroundColor === c, [await locator.elementHandle(), colour],
    { timeout: 3000 })

test('dragging the slider reports where it stopped', async (t) => {
  if (why) return t.skip(why)
  const runway = await page.locator('.el-slider__runway').boundingBox()
  const knob = await page.locator('.el-slider__button').boundingBox()
  await page.mouse.move(knob.x + knob.width / 2, knob.y + knob.height / 2)
  await page.mouse.down()
  await page.mouse.move(runway.x + runway.width * 0.6, runway.y + runway.height / 2, { steps: 5 })
  await page.mouse.up()
  const now = await page.locator('.el-slider__button-wrapper').getAttribute('aria-valuenow')
  assert.ok(Number(now) > 10, 'the knob moved')
  await status('slider ' + now)
})

test('picking a list row reports its text and position, and the highlight stays on it', async (t) => {
  if (why) return t.skip(why)
  await page.locator('.v-list-item', { hasText: 'Plums' }).click()
  await status('pickrows Plums at 2')
  // the selection's pushes have arrived by now; they carry the highlight
  await page.waitForTimeout(300)
  assert.equal((await page.locator('.v-list-item--active').innerText()).trim(), 'Plums')
})

test('toggling a switch reports its state; a switch without colours keeps the theme\'s', async (t) => {
  if (why) return t.skip(why)
  const plain = page.locator('.el-switch').first()
  const core = plain.locator('.el-switch__core')
  await backgroundBecomes(core, 'rgb(220, 223, 230)')
  await plain.click()
  await status('switch True')
  await backgroundBecomes(core, 'rgb(64, 158, 255)')
  await backgroundBecomes(page.locator('.el-switch').nth(1).locator('.el-switch__core'), 'rgb(19, 206, 102)')
})

test('choosing a radio item reports its value, a number choice too', async (t) => {
  if (why) return t.skip(why)
  await page.locator('.el-radio', { hasText: 'large' }).click()
  await status('radio large')
  await page.locator('.el-radio', { hasText: /^\s*3\s*$/ }).click()
  await status('radio 3')
})

test('stepping the number by a step written in exponent form changes it', async (t) => {
  if (why) return t.skip(why)
  await page.locator('.el-input-number__increase').click()
  await status('number 1.00001')
  assert.equal(await page.locator('.el-input-number input').inputValue(), '1.00001')
})

test('rating reports the star picked', async (t) => {
  if (why) return t.skip(why)
  await page.locator('.el-rate__item').nth(3).click()
  await status('rate 4')
})

test('picking a preset colour reports it', async (t) => {
  if (why) return t.skip(why)
  await page.locator('.el-color-picker__trigger').click()
  await page.locator('.el-color-predefine__color-selector').nth(1).click()
  await page.getByRole('button', { name: 'OK' }).click()
  await status('colour #f7ba2a')
})

test('an uploaded file reaches the callback as the record the server stored', async (t) => {
  if (why) return t.skip(why)
  await page.locator('.el-upload input[type=file]')
    .setInputFiles({ name: 'hello.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') })
  await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('uploaded '))
  const [, name, size, url] = (await page.locator('#status').innerText()).trim().split(' ')
  assert.equal(name, 'hello.txt')
  assert.equal(size, '5')
  assert.match(url, /^\/media\//)
  const served = await fetch(server.url + url)
  assert.equal(await served.text(), 'hello')
  assert.deepEqual(problems, [])
})
