// The showcase's sidebar page menu in a real browser: its rows, a click that opens the page and
// highlights the row, and a second client whose menu is left alone.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { ROOT, missing, startServer, launchBrowser, openPage } from './harness.mjs'

const APP = path.join(ROOT, 'examples', 'showcase', 'app.py')
const PAGES = ['content', 'data', 'forms', 'layout', 'media']
const HIGHLIGHT = 'rgb(242, 243, 245)'
const why = missing('vuetify', 'relaydesk', 'openpage', 'collapse', 'text')

let server = null
let browser = null

before(async () => {
  if (why) return
  server = await startServer(APP)
  browser = await launchBrowser()
})

after(async () => {
  if (browser) await browser.close()
  if (server) await server.stop()
})

const row = (page, label) => page.locator('.myitem', { hasText: new RegExp(`^\\s*${label}\\s*$`) })
const background = (locator) => locator.evaluate((el) => el.style.backgroundColor)

async function menuPage(context) {
  const opened = await openPage(context, server.url + '/')
  await row(opened.page, 'Home').waitFor()
  return opened
}

test('the sidebar lists Home and every page of the pages folder', async (t) => {
  if (why) return t.skip(why)
  const { page, problems } = await menuPage(browser.context)
  const labels = (await page.locator('.myitem').allTextContents()).map((s) => s.trim())
  assert.deepEqual(labels, ['Home', ...PAGES])
  assert.deepEqual(problems, [])
  await page.close()
})

test('a click opens the page and highlights its row; the other client is untouched', async (t) => {
  if (why) return t.skip(why)
  const first = await menuPage(browser.context)
  const other = await launchBrowser()
  try {
    const second = await menuPage(other.context)

    await row(first.page, 'forms').click()
    await first.page.waitForURL(server.url + '/forms')
    await first.page.waitForFunction(
      (color) => [...document.querySelectorAll('.myitem')].some(
        (el) => el.textContent.trim() === 'forms' && el.style.backgroundColor === color),
      HIGHLIGHT)

    // a second click moves the highlight
    await row(first.page, 'data').click()
    await first.page.waitForURL(server.url + '/data')
    await first.page.waitForFunction(
      (color) => {
        const by = (label) => [...document.querySelectorAll('.myitem')].find((el) => el.textContent.trim() === label)
        return by('data').style.backgroundColor === color && by('forms').style.backgroundColor !== color
      },
      HIGHLIGHT)

    // the other client saw none of it
    await second.page.waitForTimeout(300)
    for (const label of ['Home', ...PAGES]) assert.notEqual(await background(row(second.page, label)), HIGHLIGHT)
    assert.equal(new URL(second.page.url()).pathname, '/')
    assert.deepEqual(first.problems, [])
    assert.deepEqual(second.problems, [])
  } finally {
    await other.close()
    await first.page.close()
  }
})
