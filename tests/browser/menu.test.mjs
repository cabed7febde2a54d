// The showcase's sidebar page menu in a real browser: its rows, a click that opens the page and
// highlights the row, and a second client whose own highlight is left alone.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import path from 'node:path'
import { ROOT, PYTHON, missing, startServer, launchBrowser, openPage } from './harness.mjs'

const APP = path.join(ROOT, 'examples', 'showcase', 'app.py')
const HIGHLIGHT = 'rgb(242, 243, 245)'
const why = missing('vuetify', 'relaydesk', 'openpage', 'collapse', 'text')

// The root pages as the scan of the showcase's pages folder gives them: [title, route] pairs in
// menu order, so the menu's titles follow whatever header blocks the pages carry.
const SCAN = `
import json, sys
from quendal.qd_modules import menu
print(json.dumps(menu.build_simple_menu(sys.argv[1])[1]))
`

let server = null
let browser = null
let pages = []

before(async () => {
  if (why) return
  const text = execFileSync(PYTHON, ['-c', SCAN, path.join(ROOT, 'examples', 'showcase', 'pages')],
    { cwd: ROOT, encoding: 'utf8' })
  pages = JSON.parse(text.trim().split('\n').pop())
  server = await startServer(APP)
  browser = await launchBrowser()
})

after(async () => {
  if (browser) await browser.close()
  if (server) await server.stop()
})

const literal = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
const row = (page, label) => page.locator('.myitem', { hasText: new RegExp(`^\\s*${literal(label)}\\s*$`) })
const background = (locator) => locator.evaluate((el) => el.style.backgroundColor)

async function menuPage(context) {
  const opened = await openPage(context, server.url + '/')
  await row(opened.page, 'Home').waitFor()
  return opened
}

// Waits until exactly the row `label` of the page's menu is highlighted.
async function onlyHighlighted(page, label) {
  await page.waitForFunction(
    ([wanted, color]) => {
      const lit = [...document.querySelectorAll('.myitem')]
        .filter((el) => el.style.backgroundColor === color).map((el) => el.textContent.trim())
      return lit.length === 1 && lit[0] === wanted
    },
    [label, HIGHLIGHT])
}

test('the sidebar lists Home and every page of the pages folder', async (t) => {
  if (why) return t.skip(why)
  assert.ok(pages.length >= 3, 'the showcase has pages')
  const { page, problems } = await menuPage(browser.context)
  const labels = (await page.locator('.myitem').allTextContents()).map((s) => s.trim())
  assert.deepEqual(labels, ['Home', ...pages.map(([title]) => title)])
  assert.deepEqual(problems, [])
  await page.close()
})

test('a click opens the page and highlights its row; the other client keeps its own', async (t) => {
  if (why) return t.skip(why)
  const [[title1, route1], [title2, route2], [title3, route3]] = pages
  const first = await menuPage(browser.context)
  const other = await launchBrowser()
  try {
    const second = await menuPage(other.context)

    // the second client highlights a row of its own first
    await row(second.page, title3).click()
    await second.page.waitForURL(server.url + '/' + route3)
    await onlyHighlighted(second.page, title3)

    await row(first.page, title1).click()
    await first.page.waitForURL(server.url + '/' + route1)
    await onlyHighlighted(first.page, title1)

    // a second click moves the highlight
    await row(first.page, title2).click()
    await first.page.waitForURL(server.url + '/' + route2)
    await onlyHighlighted(first.page, title2)

    // the other client saw none of it: its row is still the one highlighted
    await second.page.waitForTimeout(300)
    assert.equal(await background(row(second.page, title3)), HIGHLIGHT)
    for (const label of ['Home', title1, title2]) assert.notEqual(await background(row(second.page, label)), HIGHLIGHT)
    assert.equal(new URL(second.page.url()).pathname, '/' + route3)

    // and its next click moves its own highlight, from its own last row
    await row(second.page, 'Home').click()
    await second.page.waitForURL(server.url + '/')
    await onlyHighlighted(second.page, 'Home')
    await first.page.waitForTimeout(300)
    await onlyHighlighted(first.page, title2)

    assert.deepEqual(first.problems, [])
    assert.deepEqual(second.problems, [])
  } finally {
    await other.close()
    await first.page.close()
  }
})
