// Hostile input against the real server running tests/browser/hostile_input_app/app.py: a record
// that cannot be drawn takes nothing else with it, and option text never runs.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { ROOT, missing, openPage, serveApp, statusIs } from './harness.mjs'

const APP = path.join(ROOT, 'tests', 'browser', 'hostile_input_app', 'app.py')
const why = missing('vuetify', 'parlune', 'relaydesk')

let page = null
let problems = null
const errors = [] // console errors
const dialogs = []

serveApp(APP, why, async ({ server, browser }) => {
  // every call of the hook is recorded, from the first script on
  await browser.context.addInitScript(() => {
    window.__hits = []
    window.__hit = (what) => window.__hits.push(String(what))
  })
  ;({ page, problems } = await openPage(browser.context, server.url + '/'))
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()) })
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}) })
  await statusIs(page, 'ready')
})

const status = (text) => statusIs(page, text)
const logsAbout = (id) => errors.filter((e) => e.includes(id)).length

async function type(text) {
  const input = page.locator('input').first()
  await input.fill(text)
  await input.press('Enter')
  await input.evaluate((e) => e.blur())
}

test('a name that is no element name: that record alone shows nothing, later records show and update', async (t) => {
  if (why) return t.skip(why)
  const made = []
  for (const [i, name] of ['<x>', '1abc', 'edit'].entries()) {
    await type(name)
    await page.waitForFunction((n) => document.querySelector('#status').textContent.startsWith('made ' + n), i + 1)
    made.push((await page.textContent('#status')).trim().split(' ')[2])
    await page.waitForFunction((n) => document.querySelector('#counter').textContent.trim() === String(n), i + 1)
    await page.waitForFunction((text) => [...document.querySelectorAll('.marker')].some((e) => e.textContent === text),
      'after ' + name)
  }
  // the icon draws no icon for the two bad names (an empty element) and the icon for the good one
  const icons = await page.$$eval('.typed-icon', (els) => els.map((e) => e.querySelectorAll('svg').length))
  assert.deepEqual(icons, [0, 0, 1])
  // the raw `:is` records of the bad names are empty elements of their own; the good one renders
  const failed = await page.$$eval('.qd-render-failed', (els) => els.map((e) => e.id))
  assert.ok(failed.includes(made[0]) && failed.includes(made[1]) && !failed.includes(made[2]), String(failed))
  await page.waitForSelector(`[id="${made[2]}"] .raw-is svg`)
  assert.equal(logsAbout(made[0]), 1)
  assert.equal(logsAbout(made[1]), 1)
  assert.deepEqual(problems, [])
})

test('a record that fails on update, or whose inner component does, recovers when its data does', async (t) => {
  if (why) return t.skip(why)
  const { live, deep } = await page.$eval('#ids', (e) => ({ live: e.dataset.live, deep: e.dataset.deep }))
  await page.waitForSelector('.live svg')
  await page.waitForSelector('.deep svg')
  await page.waitForSelector('.state-icon svg')
  const before = Number(await page.textContent('#counter'))
  await page.click('#break')
  await status('broken')
  await page.waitForFunction((n) => document.querySelector('#counter').textContent.trim() === String(n), before + 100)
  await page.waitForSelector(`[id="${live}"].qd-render-failed`, { state: 'attached' })
  await page.waitForSelector(`[id="${deep}"].qd-render-failed`, { state: 'attached' })
  // the reactive icon's own rule draws no icon rather than failing
  assert.equal(await page.$$eval('.state-icon svg', (e) => e.length), 0)
  assert.equal(await page.$$eval('.state-icon', (e) => e.filter((x) => x.closest('.qd-render-failed')).length), 0)
  // a record made after the failures shows
  await type('after-break')
  await page.waitForFunction(() => [...document.querySelectorAll('.marker')].some((e) => e.textContent === 'after after-break'))
  await page.click('#fix')
  await status('fixed')
  await page.waitForSelector('.live svg')
  await page.waitForSelector('.deep svg')
  await page.waitForSelector('.state-icon svg')
  assert.equal(await page.$$eval('.qd-render-failed', (els, ids) => els.filter((e) => ids.includes(e.id)).length, [live, deep]), 0)
  assert.equal(logsAbout(live), 1)
  assert.equal(logsAbout(deep), 1)
  assert.deepEqual(problems, [])
})

test('option text that would be template code or markup is shown as text and runs nothing', async (t) => {
  if (why) return t.skip(why)
  // the panel's classes stay in its class attribute: no handler attribute to hover
  await page.hover('#in-panel')
  const handlers = await page.$eval('#in-panel', (e) => e.closest('.inline-flex').getAttributeNames().filter((n) => n.startsWith('on')))
  assert.deepEqual(handlers, [])
  await page.click('#overlay-opener')
  const card = page.locator('.v-overlay__content .v-card')
  await card.waitFor({ state: 'visible' })
  const text = await card.textContent()
  assert.match(text, /\{\{ \(\{\}\)\.constructor\.constructor\("window\.__hit\('mustache'\)/)
  assert.match(text, /<img src=x onerror="window\.__hit\('img'\).*end of message/)
  assert.equal(await card.locator('img').count(), 0)
  await page.waitForTimeout(500)
  assert.deepEqual(await page.evaluate(() => window.__hits), [])
  assert.deepEqual(dialogs, [])
  assert.deepEqual(problems, [])
})
