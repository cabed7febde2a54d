// plotly_chart in a real browser: the chart is drawn and redrawn in place, and a page
// without one never loads the Plotly chunk.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { ROOT, missing, openPage, serveApp } from './harness.mjs'

const APP = path.join(ROOT, 'tests', 'browser', 'plotly_app', 'app.py')
const why = missing('vuetify', 'relaydesk')

let server = null
let browser = null

serveApp(APP, why, (up) => ({ server, browser } = up))

const plotlyRequests = (requests) => requests.filter((u) => /\/assets\/plotly[^/]*\.js/.test(u))

test('a page without a Plotly chart does not fetch the Plotly chunk; one with a chart draws it', async (t) => {
  if (why) return t.skip(why)
  const page = await browser.context.newPage()
  const requests = []
  const problems = []
  page.on('request', (r) => requests.push(r.url()))
  page.on('pageerror', (e) => problems.push(e.message))
  await page.goto(server.url + '/')
  await page.waitForSelector('#plain')
  await page.waitForLoadState('networkidle')
  assert.deepEqual(plotlyRequests(requests), [])

  await page.goto(server.url + '/chart')
  await page.waitForSelector('.qd-plotly svg.main-svg')
  assert.equal(plotlyRequests(requests).length, 1)
  const title = () => page.$eval('.qd-plotly .gtitle', (e) => e.textContent)
  assert.equal(await title(), 'First')
  assert.equal(await page.locator('.qd-plotly .bars .point').count(), 2)
  const drawn = await page.$eval('.qd-plotly', (e) => e.getBoundingClientRect().height)
  assert.ok(Math.abs(drawn - 320) < 2, `drawn at the height asked for (${drawn})`)

  // replaced from Python: the same element is redrawn with the new figure
  const before = await page.$eval('.qd-plotly', (e) => { e.dataset.mark = 'kept'; return e.id })
  await page.click('#replace')
  await page.waitForFunction(() => document.querySelector('.qd-plotly .gtitle')?.textContent === 'Second')
  assert.equal(await page.locator('.qd-plotly .scatterlayer .trace').count(), 2)
  assert.equal(await page.$eval('.qd-plotly', (e) => e.dataset.mark), 'kept')
  assert.equal(await page.$eval('.qd-plotly', (e) => e.id), before)
  assert.deepEqual(problems, [])
  await page.close()
})

test('the chart follows its container when the window is resized', async (t) => {
  if (why) return t.skip(why)
  const page = (await openPage(browser.context, server.url + '/chart')).page
  await page.waitForSelector('.qd-plotly svg.main-svg')
  const width = () => page.$eval('.qd-plotly svg.main-svg', (e) => e.getBoundingClientRect().width)
  const wide = await width()
  await page.setViewportSize({ width: 700, height: 800 })
  await page.waitForFunction((w) => document.querySelector('.qd-plotly svg.main-svg').getBoundingClientRect().width < w - 100, wide)
  await page.close()
})
