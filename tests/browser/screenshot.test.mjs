// Pictures of every showcase page for a person to look at: saved as test artifacts
// (tests/artifacts/showcase-PAGE.png), never compared pixel by pixel.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { statSync } from 'node:fs'
import path from 'node:path'
import { ROOT, missing, openPage, serveApp, artifactPath } from './harness.mjs'

const APP = path.join(ROOT, 'examples', 'showcase', 'app.py')
const why = missing()
const PAGES = ['', 'forms', 'layout', 'content', 'data', 'media', 'sqlite']

let browser = null
let server = null
serveApp(APP, why, (up) => ({ server, browser } = up))

test('a full-page screenshot of every showcase page', async (t) => {
  if (why) return t.skip(why)
  for (const route of PAGES) {
    const { page, problems } = await openPage(browser.context, server.url + '/' + route)
    // let fonts, icons, charts and late frames settle before the picture is taken
    await page.waitForLoadState('networkidle')
    await page.evaluate(() => document.fonts.ready)
    await page.waitForTimeout(1000)
    const file = artifactPath(`showcase-${route || 'main'}.png`)
    await page.screenshot({ path: file, fullPage: true })
    assert.ok(statSync(file).size > 1000, file)
    assert.deepEqual(problems, [], `/${route}`)
    await page.close()
  }
})
