// The content display components against the real server running
// tests/browser/content_app/app.py.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { ROOT, missing, servePage, statusIs } from './harness.mjs'

const APP = path.join(ROOT, 'tests', 'browser', 'content_app', 'app.py')
const why = missing('vuetify', 'parlune', 'relaydesk', 'markdown')

let page = null

servePage(APP, why, (opened) => ({ page } = opened))

const status = (text) => statusIs(page, text)

test('components mount in the slots of two markdown components that both number theirs from slot_0', async (t) => {
  if (why) return t.skip(why)
  const inSlot = (sel) => page.waitForFunction((s) => {
    const el = document.querySelector(s)
    return el && el.closest('span.slot-container, span[id]') !== null
  }, sel)
  await inSlot('.tag-first')
  await inSlot('.tag-second')
  const where = await page.evaluate(() => ({
    first: document.querySelector('.tag-first').closest('.qd-markdown').classList.contains('md-first'),
    second: document.querySelector('.tag-second').closest('.qd-markdown').textContent.includes('Here:'),
    heading: document.querySelector('.tag-second').closest('.qd-markdown').querySelector('h2')?.textContent,
  }))
  assert.deepEqual(where, { first: true, second: true, heading: 'Second' })
  // the tip holds a quote, an ampersand and markup: its span stays whole and gets its child
  await inSlot('.tag-tip')
  const tip = await page.$eval('.tag-tip', (e) => e.closest('span.slot-container').dataset.tip)
  assert.equal(tip, 'say "hi" & <go>')
  await page.click('.tag-second')
  await status('tag clicked')
})

test('an Element Plus icon, a Bootstrap icon and a reactive icon that moves between the sets', async (t) => {
  if (why) return t.skip(why)
  await page.waitForSelector('.ep-icon svg')
  assert.equal(await page.$eval('.ep-icon', (e) => getComputedStyle(e).color), 'rgb(103, 194, 58)')
  const bi = await page.$eval('i.bi-icon', (e) => ({ cls: e.className, before: getComputedStyle(e, '::before').content }))
  assert.match(bi.cls, /\bbi bi-star\b/)
  assert.notEqual(bi.before, 'none')
  // the browser computes the component name of a reactive icon as the server does: ArrowDown
  await page.waitForSelector('.state-icon svg')
  await page.waitForSelector('.bg-icon i.bi.bi-heart')
  await page.click('#swap-icon')
  await page.waitForSelector('i.state-icon.bi-heart')
})

test('a box is answered once; one answered before the page was sent does not open', async (t) => {
  if (why) return t.skip(why)
  const open = () => page.$$eval('.el-message-box', (els) => els.filter((e) => e.offsetParent !== null).length)
  await page.waitForTimeout(500)
  assert.equal(await open(), 0)
  await page.click('#ask')
  await page.waitForSelector('.el-message-box', { state: 'visible' })
  assert.match(await page.textContent('.el-message-box'), /Really delete it\?/)
  await page.click('.el-message-box__btns .el-button--primary')
  await status('answers True')
  await page.waitForSelector('.el-message-box', { state: 'hidden' })
  await page.click('#refresh')
  await page.waitForTimeout(700)
  assert.equal(await open(), 0)
  await status('answers True')
  // an alert dismissed with its close icon reports false
  await page.click('#alert')
  await page.waitForSelector('.el-message-box', { state: 'visible' })
  await page.click('.el-message-box__headerbtn')
  await status('answers True,False')
})

test('a countdown shows its length, stops and goes on, ignores a later push, and reports its end', async (t) => {
  if (why) return t.skip(why)
  const clockText = () => [...document.querySelectorAll('.qd-vue-file')].map((e) => e.textContent).join(' ')
  const shown = () => page.evaluate(`(${clockText})().match(/\\d\\d:\\d\\d/)[0]`)
  const reads = (text, timeout) => page.waitForFunction(`(${clockText})().includes(${JSON.stringify(text)})`, null, { timeout })
  await reads('00:06')
  await page.click('#start')
  await reads('00:05', 3000)
  await page.click('#stop')
  await page.waitForTimeout(1200)
  const stopped = await shown()
  await page.waitForTimeout(1200)
  assert.equal(await shown(), stopped)
  // a push of the record after the start carries no old command: the clock stays stopped
  await page.click('#push')
  await status('pushed')
  await page.waitForTimeout(1500)
  assert.equal(await shown(), stopped)
  await page.click('#start')
  await status('ended countdown_end')
  assert.equal(await shown(), '00:00')
})

test('a forward run started while the page is built runs and reports its end', async (t) => {
  if (why) return t.skip(why)
  await page.waitForFunction(() => document.querySelector('#auto')?.textContent.trim() === 'forward_end', null, { timeout: 10000 })
  const texts = await page.$$eval('.qd-vue-file', (els) => els.map((e) => e.textContent))
  assert.ok(texts.some((x) => x.includes('00:03') && x.includes('(Total: 00:03)')), texts.join(' | '))
})

test('a raw HTML pane takes its static content\'s height', async (t) => {
  if (why) return t.skip(why)
  const frame = await page.waitForSelector('iframe#myIframe')
  await page.waitForFunction(() => {
    const f = document.querySelector('iframe#myIframe')
    return f && f.contentDocument && f.contentDocument.querySelector('#last')
  })
  await page.waitForFunction(() => document.querySelector('iframe#myIframe').getBoundingClientRect().height > 320)
  const fit = await frame.evaluate((f) => {
    const doc = f.contentDocument
    const last = doc.querySelector('#last').getBoundingClientRect()
    return { frame: f.clientHeight, lastBottom: last.bottom }
  })
  assert.ok(fit.lastBottom <= fit.frame, `the last line (bottom ${fit.lastBottom}) is inside the frame (${fit.frame})`)
})
