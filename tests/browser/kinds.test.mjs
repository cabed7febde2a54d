// Component kinds other than templates, and the server's commands, against
// the real server running tests/browser/kinds_app/app.py.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { ROOT, missing, servePage, statusIs } from './harness.mjs'

const APP = path.join(ROOT, 'tests', 'browser', 'kinds_app', 'app.py')
const why = missing('vuetify', 'parlune', 'relaydesk')

let server = null
let page = null

servePage(APP, why, (opened) => ({ page, server } = opened))

const status = (text) => statusIs(page, text)

test('a single-file component reads its data, follows pushes and sends events', async (t) => {
  if (why) return t.skip(why)
  await page.waitForFunction(() => document.querySelector('#sfc-word')?.textContent === 'first')
  const id = await page.$eval('.qd-vue-file', (e) => e.id)
  await page.click('#sfc-send')
  await status('sent by ' + id)
  await page.click('#sfc-next')
  await page.waitForFunction(() => document.querySelector('#sfc-word').textContent === 'second')
  // one served from a file, with its style block applied
  await page.waitForFunction(() => document.querySelector('#served-sfc')?.textContent.trim() === 'served: from a file')
  assert.equal(await page.$eval('#served-sfc', (e) => getComputedStyle(e).fontStyle), 'italic')
})

test('a plug-in frame gets its initial data and messages, and answers', async (t) => {
  if (why) return t.skip(why)
  const frame = page.frameLocator('.qd-plugin iframe')
  await frame.locator('#got', { hasText: 'initial' }).waitFor()
  await page.click('#ping')
  await frame.locator('#got', { hasText: '"msg":"ping"' }).waitFor()
  await status('pong from the frame')
})

test('messages that do not come from the plug-in\'s own frame reach no handler', async (t) => {
  if (why) return t.skip(why)
  await page.evaluate(() => {
    const forged = { key: 'pong', value: 'forged' }
    // the page itself, and a frame that is no plug-in, both posting to the page
    window.postMessage(forged, '*')
    const other = document.createElement('iframe')
    other.id = 'stranger'
    other.srcdoc = '<script>parent.postMessage(' + JSON.stringify(forged) + ', "*")<\/script>'
    document.body.appendChild(other)
  })
  await page.waitForFunction(() => document.querySelector('#stranger').contentDocument?.readyState === 'complete')
  await page.click('#ping') // the plug-in itself is still heard
  await status('pong from the frame')
  await page.click('#pongs')
  const pongs = await page.waitForFunction(() => {
    const t = document.querySelector('#status').textContent.trim()
    return t.startsWith('pongs ') && t
  })
  assert.doesNotMatch(await pongs.jsonValue(), /forged/)
})

test('batch_process hides, call_method runs a script on the component, experimental_js runs, message toasts', async (t) => {
  if (why) return t.skip(why)
  await page.click('#eval')
  await page.waitForFunction(() => document.querySelector('#target').textContent === 'changed by script')
  await page.click('#hide')
  await page.waitForSelector('#target', { state: 'hidden' })
  await page.click('#js')
  await page.waitForFunction(() => document.body.dataset.ran === 'yes')
  // a toast with its options; its text is not taken as HTML
  await page.click('#toast')
  const toast = page.locator('.el-message.my-toast')
  await toast.waitFor()
  assert.equal((await toast.textContent()).trim(), '<i>saved</i>')
  assert.equal(await toast.locator('.el-message__closeBtn').count(), 1)
})

test('system_api sets the title; debug leaves its mapping for a person to read', async (t) => {
  if (why) return t.skip(why)
  await page.click('#api-title')
  await page.waitForFunction(() => document.title === 'Set by the app')
  await page.click('#debug')
  const d = await page.waitForFunction(() => window.__quendal_debug)
  const keys = await d.evaluate((x) => Object.keys(x))
  assert.deepEqual(keys, ['cm_pools', 'cm_pools_len', 'cm comp', 'cm com_len', 'cm', 'cm len', 'clientid'])
  assert.equal(typeof (await d.evaluate((x) => x.clientid)), 'string')
})

test('localStorage reaches the server through the testit component', async (t) => {
  if (why) return t.skip(why)
  await page.evaluate(() => localStorage.setItem('theme', 'dark'))
  await page.click('#storage')
  await status('theme=dark')
})

test('raw HTML shows while visible; a sidebar and a conditional container hold their children', async (t) => {
  if (why) return t.skip(why)
  assert.equal(await page.locator('#raw i').textContent(), 'markup')
  assert.equal(await page.isVisible('#hidden-raw'), false)
  assert.equal(await page.locator('aside.qd-sidebar-right #in-sidebar').count(), 1)
  assert.equal(await page.locator('.qd-when #in-when').count(), 1)
  // text bound to :onload runs as the element's load handler
  await page.waitForFunction(() => document.querySelector('#loaded-img').dataset.loaded === 'yes')
})

test('a conditional container shows its children only while its condition holds', async (t) => {
  if (why) return t.skip(why)
  await page.waitForSelector('#in-off-when', { state: 'attached' })
  assert.equal(await page.isVisible('#in-off-when'), false)
  await page.click('#toggle-when')
  await page.waitForSelector('#in-off-when', { state: 'visible' })
  await page.fill('#in-off-when', 'kept')
  await page.click('#toggle-when')
  await page.waitForSelector('#in-off-when', { state: 'hidden' })
  await page.click('#toggle-when')
  await page.waitForSelector('#in-off-when', { state: 'visible' })
  assert.equal(await page.inputValue('#in-off-when'), 'kept')
})

test('outside components: accordion slots, text as text, grid, row and columns, safe links', async (t) => {
  if (why) return t.skip(why)
  await page.waitForSelector('.el-collapse-item__header .first-header')
  // the first panel is open: its body slot holds the text, shown literally
  assert.equal((await page.textContent('.first-body')).trim(), '<b>not bold</b>')
  assert.equal(await page.locator('.first-body b').count(), 0)
  // the second panel's title comes from its item; its body opens on a click
  await page.click('.el-collapse-item__header:has-text("Second panel")')
  await page.waitForSelector('.second-body', { state: 'visible' })
  // a list row's callback without parameters is called
  await page.click('.a-listitem')
  await status('row clicked')
  assert.equal(await page.locator('.three .qd-metric').count(), 3)
  const columns = await page.$$eval('.a-row .el-col', (cols) => cols.map((c) => Math.round(c.getBoundingClientRect().width)))
  assert.equal(columns.length, 2)
  assert.ok(Math.abs(columns[0] - columns[1]) <= 1, 'two equal columns side by side: ' + columns)
  assert.equal(await page.$eval('.bad-link', (a) => a.getAttribute('href')), '#')
  // an address written on the component later is checked in the browser too
  const expected = ['/docs/a:b', 'mailto:a@b.c', '#', '#', '#', '#', 'https://example.org/x']
  for (const [i, href] of expected.entries()) {
    await page.click('#relink')
    await status('relinked ' + (i + 1))
    assert.equal(await page.$eval('.later-link', (a) => a.getAttribute('href')), href)
  }
})

test('an autocomplete reports a picked suggestion once, also when the field is left', async (t) => {
  if (why) return t.skip(why)
  const input = page.locator('.fruit input')
  await input.click()
  await input.pressSequentially('pe')
  await page.locator('.el-autocomplete-suggestion li', { hasText: 'pear' }).click()
  await status('picked pear')
  await page.click('#status') // leaving the field sends its change as well
  await input.click()
  await input.fill('plum')
  await page.click('#status')
  await status('picked pear,plum')
  // picked with the keyboard, then the field is left
  await input.click()
  await input.fill('')
  await input.pressSequentially('app')
  await page.locator('.el-autocomplete-suggestion li', { hasText: 'apple' }).waitFor()
  await input.press('ArrowDown')
  await input.press('Enter')
  await status('picked pear,plum,apple')
  await page.click('#status')
  // one more round trip: nothing else was reported before it
  await page.click('#picks')
  await status('picks pear,plum,apple')
  assert.equal(await input.inputValue(), 'apple')
  // typed text is reported when the field is left with the keyboard, even
  // while the pointer rests on the suggestions
  await input.click()
  await input.fill('')
  await input.pressSequentially('p')
  await page.locator('.el-autocomplete-suggestion li', { hasText: 'pear' }).hover()
  await input.press('Tab')
  await status('picked pear,plum,apple,p')
})

test('a chart record draws its option', async (t) => {
  if (why) return t.skip(why)
  await page.waitForSelector('.qd-echarts canvas')
  const box = await page.$eval('.qd-echarts canvas', (c) => [c.width > 0, c.height > 0])
  assert.deepEqual(box, [true, true])
})

test('mycell draws table cells from a column template', async (t) => {
  if (why) return t.skip(why)
  await page.waitForSelector('.cells span.cell')
  assert.deepEqual(await page.$$eval('.cells span.cell', (els) => els.map((e) => e.textContent)), ['ada!', '<b>bob</b>!'])
})

// Keep this test last: it stops the server.
test('when the server goes away the page says so', async (t) => {
  if (why) return t.skip(why)
  assert.equal(await page.locator('.qd-connection-lost').count(), 0)
  await server.stop()
  await page.locator('.qd-connection-lost').waitFor()
})
