// A picture of the showcase's main page for a person to look at: saved as a
// test artifact (tests/artifacts/), never compared pixel by pixel.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { statSync } from 'node:fs'
import path from 'node:path'
import { ROOT, missing, startServer, launchBrowser, openPage, artifactPath } from './harness.mjs'

test('screenshot of the showcase main page', async (t) => {
  const why = missing()
  if (why) return t.skip(why)
  const server = await startServer(path.join(ROOT, 'examples', 'showcase', 'app.py'))
  const browser = await launchBrowser()
  try {
    const { page, problems } = await openPage(browser.context, server.url + '/')
    // let fonts, icons and late frames settle before the picture is taken
    await page.waitForLoadState('networkidle')
    await page.evaluate(() => document.fonts.ready)
    const file = artifactPath('showcase-main.png')
    await page.screenshot({ path: file, fullPage: true })
    assert.ok(statSync(file).size > 1000)
    assert.deepEqual(problems, [])
  } finally {
    await browser.close()
    await server.stop()
  }
})
