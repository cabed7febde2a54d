// The libraries come as chunks when a page first needs them, and a record
// shows only once its chunk and styles are in (tests/browser/chunks_app).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { ROOT, missing, serveApp } from './harness.mjs'

const APP = path.join(ROOT, 'tests', 'browser', 'chunks_app', 'app.py')
const why = missing('vuetify', 'relaydesk')

let server = null
let browser = null

serveApp(APP, why, (up) => ({ server, browser } = up))

// For each selector: the computed style the element had when it first
// appeared in the page (read in the same task as its insertion); for the
// property "svg", whether it held its drawing then.
function recordFirstLook(watch) {
  window.__firstLook = {}
  const look = () => {
    for (const [sel, [prop, pseudo]] of Object.entries(watch)) {
      if (sel in window.__firstLook) continue
      const el = document.querySelector(sel)
      if (el) window.__firstLook[sel] = prop === 'svg' ? String(el.querySelector('svg') !== null) : getComputedStyle(el, pseudo || null)[prop]
    }
  }
  new MutationObserver(look).observe(document, { subtree: true, childList: true })
}

async function open(url, watch) {
  const page = await browser.context.newPage()
  const requested = []
  const problems = []
  page.on('request', (r) => requested.push(new URL(r.url()).pathname))
  page.on('pageerror', (e) => problems.push(e.message))
  await page.addInitScript(recordFirstLook, watch)
  await page.goto(url)
  return { page, requested, problems }
}

const chunk = (name) => new RegExp(`^/static/assets/${name}-[\\w-]+\\.(js|css)$`)

test('a page of Element Plus records loads neither ECharts nor Vuetify; a chart added later is drawn', async (t) => {
  if (why) return t.skip(why)
  const { page, requested, problems } = await open(server.url + '/', { '#plain-ep': ['backgroundColor'] })
  await page.waitForSelector('#add-chart')
  // styled from the moment it shows: the button's CSS came with its chunk
  assert.equal(await page.evaluate(() => window.__firstLook['#plain-ep']), 'rgb(64, 158, 255)')
  assert.ok(requested.some((u) => chunk('_qd-el_button').test(u)), requested.join('\n'))
  for (const name of ['echarts', 'vuetify_core', 'vuetify-base', 'css_vuetify', 'css_mdi', 'markdown', '_qd-icons-all']) {
    assert.ok(!requested.some((u) => chunk(name).test(u)), `${name} was requested`)
  }
  await page.click('#add-chart')
  const canvas = page.locator('.qd-echarts canvas')
  await canvas.waitFor()
  assert.ok(requested.some((u) => chunk('echarts').test(u)))
  // something is painted on the chart's canvas
  await page.waitForFunction(() => {
    const c = document.querySelector('.qd-echarts canvas')
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data
    for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) return true
    return false
  })
  assert.deepEqual(problems, [])
  await page.close()
})

test('libraries named by data, raw HTML, Markdown, a single-file component or a utility class are in before their record shows', async (t) => {
  if (why) return t.skip(why)
  // [selector, style read when it first shows, pseudo element, what it is with its library]
  const cases = [
    ['#vbtn', 'backgroundColor', null, 'rgb(24, 103, 192)'], // a Vuetify component and its theme's colour
    ['#dyn-icon', 'svg', null, 'true'], // an icon named in the data (`:is="data.icon"`)
    ['#bi-star', 'fontFamily', '::before', 'bootstrap-icons'], // Bootstrap Icons classes in raw HTML
    ['#md-tag', 'display', null, 'inline-flex'], // Element Plus classes in Markdown
    ['#sfc-tag', 'display', null, 'inline-flex'], // a component in a single-file component's template
    ['#utility', 'paddingTop', null, '16px'], // a Vuetify utility class
  ]
  const watch = Object.fromEntries(cases.map(([sel, prop, pseudo]) => [sel, [prop, pseudo]]))
  const { page, problems } = await open(server.url + '/more', watch)
  await page.waitForSelector('#utility')
  await page.waitForSelector('#dyn-icon svg')
  const first = await page.evaluate(() => window.__firstLook)
  for (const [sel, , , expected] of cases) assert.equal(first[sel], expected, sel)
  // an icon name that only the template computes is drawn once its chunk is in
  await page.waitForSelector('#late-icon svg')
  assert.deepEqual(problems, [])
  await page.close()
})

test('a record renders again only when its own data or its own children change', async (t) => {
  if (why) return t.skip(why)
  const { page, problems } = await open(server.url + '/renders', {})
  await page.waitForSelector('#r-in2')
  const renders = () => page.evaluate(() => ({ ...window.__renders }))
  assert.deepEqual(await renders(), { a: 1, b: 1, box: 1, in1: 1, in2: 1 })
  await page.click('#grow')
  await page.waitForFunction(() => document.querySelector('#r-b').textContent === 'b changed' &&
    document.querySelector('#box #r-in3') && document.querySelector('#r-new'))
  // the changed record and the container with a new child render again; their siblings do not
  assert.deepEqual(await renders(), { a: 1, b: 2, box: 2, in1: 1, in2: 1, in3: 1, new: 1 })
  assert.deepEqual(problems, [])
  await page.close()
})
