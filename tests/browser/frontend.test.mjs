// What a user sees and does in the browser, against the real server running
// tests/browser/app/app.py.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { ROOT, missing, openPage, serveApp } from './harness.mjs'

const APP = path.join(ROOT, 'tests', 'browser', 'app', 'app.py')
const base = missing('vuetify')

let server = null
let browser = null

serveApp(APP, base, (up) => ({ server, browser } = up))

function need(t, ...names) {
  const why = missing('vuetify', ...names)
  if (why) t.skip(why)
  return !why
}

test('the page renders its records, children mounted where the template marks', async (t) => {
  if (!need(t)) return
  const { page, problems } = await openPage(browser.context, server.url + '/')
  await page.waitForSelector('#count')
  assert.equal((await page.textContent('#count')).trim(), 'Clicked 0')
  // the child made in the with-block sits in the data-content element
  assert.equal(await page.locator('.box .inside #child').count(), 1)
  // the main page element carries its namespace class
  assert.equal(await page.locator('.page-main #count').count(), 1)
  // NaN and -Infinity written bare by the server's encoder do not lose the frame
  assert.equal((await page.textContent('#numbers')).trim(), 'NaN -Infinity')
  assert.deepEqual(problems, [])
  await page.close()
})

test('a click reaches the callback and its update patches the button in place', async (t) => {
  if (!need(t, 'relaydesk')) return
  const { page } = await openPage(browser.context, server.url + '/')
  await page.waitForSelector('#count')
  const before = await page.$('#count')
  await page.evaluate(() => { document.querySelector('#count').dataset.mark = 'same-element' })
  for (let i = 1; i <= 3; i++) {
    await page.click('#count')
    await page.waitForFunction((n) => document.querySelector('#count').textContent.includes('Clicked ' + n), i)
  }
  // the element was patched, not re-created
  assert.equal(await before.evaluate((el) => el.isConnected && el.dataset.mark), 'same-element')
  await page.close()
})

test('updating a container keeps its children and what the user typed in them', async (t) => {
  if (!need(t, 'relaydesk')) return
  const { page } = await openPage(browser.context, server.url + '/')
  await page.fill('#child-input', 'kept')
  await page.evaluate(() => { document.querySelector('#child').dataset.mark = 'same' })
  await page.click('#retitle')
  await page.waitForFunction(() => document.querySelector('#box-title').textContent === 'Box 1')
  assert.equal(await page.$eval('#child', (e) => e.dataset.mark), 'same')
  assert.equal(await page.inputValue('#child-input'), 'kept')
  // the visible option hides the component with its children
  await page.click('#hide-box')
  await page.waitForSelector('#child', { state: 'hidden' })
  await page.close()
})

test('typing into an input: each keystroke round-trips, focus and text stay', async (t) => {
  if (!need(t, 'relaydesk')) return
  const { page } = await openPage(browser.context, server.url + '/')
  await page.click('#name')
  await page.keyboard.type('quendal', { delay: 40 })
  await page.waitForFunction(() => document.querySelector('#echo').textContent === 'Hello quendal')
  assert.equal(await page.inputValue('#name'), 'quendal')
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'name')
  await page.close()
})

test('typing fast while each keystroke\'s answer patches the same component loses nothing', async (t) => {
  if (!need(t, 'relaydesk')) return
  const { page } = await openPage(browser.context, server.url + '/')
  const text = 'the quick brown fox jumps over the lazy dog'
  await page.click('#typed')
  await page.keyboard.type(text, { delay: 5 })
  await page.waitForFunction((t) => document.querySelector('#typed-echo').textContent === 'Got ' + t, text)
  assert.equal(await page.inputValue('#typed'), text)
  assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'typed')
  await page.close()
})

test('the app emptying an input whose text it was sent with a change event shows the empty field', async (t) => {
  if (!need(t, 'relaydesk')) return
  const { page } = await openPage(browser.context, server.url + '/')
  // [input, what sends its change event and has the app clear it]
  const cases = [
    ['#draft', () => page.click('#clear-draft')], // leaving the field sends the change; the click clears
    ['#note', () => page.keyboard.press('Enter')], // the change handler itself clears
  ]
  for (const [input, clear] of cases) {
    // twice with the same text: the second time the server has held it before
    for (const round of [1, 2]) {
      await page.click(input)
      await page.keyboard.type('abc')
      assert.equal(await page.inputValue(input), 'abc', `${input} round ${round}`)
      await clear()
      await page.waitForFunction((sel) => document.querySelector(sel).value === '', input, { timeout: 5000 })
    }
  }
  await page.close()
})

test('a notification shows its text, HTML not interpreted by default', async (t) => {
  if (!need(t, 'relaydesk', 'notify')) return
  const { page } = await openPage(browser.context, server.url + '/')
  await page.click('#notify')
  const note = page.locator('.el-notification').filter({ hasText: 'Hi there' })
  await note.waitFor()
  assert.match(await note.textContent(), /<b>bold<\/b>/)
  assert.equal(await note.locator('b').count(), 0)
  // asked for, the markup is shown, without anything that runs script
  await page.click('#notify-html')
  const html = page.locator('.el-notification').filter({ hasText: 'With markup' })
  await html.waitFor()
  assert.equal(await html.locator('b').textContent(), 'bold')
  assert.equal(await html.locator('img[onerror]').count(), 0)
  assert.equal(await page.evaluate(() => window.__pwned), undefined)
  await page.close()
})

test('openpage navigates with the address bar; back returns; the page style stays on its page', async (t) => {
  if (!need(t, 'relaydesk', 'openpage')) return
  const { page } = await openPage(browser.context, server.url + '/')
  await page.click('#go')
  await page.waitForURL(server.url + '/second')
  await page.waitForSelector('#second_second #second-title')
  assert.equal(await page.isVisible('#count'), false)
  if (!missing('css')) {
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#second-scoped')).color === 'rgb(200, 0, 0)')
    // the same class on the main page is not touched by the second page's style
    assert.notEqual(await page.$eval('#main-scoped', (e) => getComputedStyle(e).color), 'rgb(200, 0, 0)')
  }
  await page.goBack()
  await page.waitForURL(server.url + '/')
  await page.waitForSelector('#count', { state: 'visible' })
  assert.equal(await page.isVisible('#second-title'), false)
  // a reload of the second page's address shows that page
  await page.goto(server.url + '/second')
  await page.waitForSelector('#second-title', { state: 'visible' })
  await page.close()
})

test('a page in a sub-folder: its address, its element named with "___", its own scoped style', async (t) => {
  if (!need(t, 'relaydesk', 'openpage')) return
  const page = await browser.context.newPage()
  const sent = []
  page.on('websocket', (ws) => ws.on('framesent', ({ payload }) => {
    try {
      const m = JSON.parse(payload)
      if (m.type === 'page') sent.push(m.msg + ' ' + m.pagename)
    } catch {
      // not a page message
    }
  }))
  await page.goto(server.url + '/')
  await page.waitForSelector('#go-nested')
  await page.click('#go-nested')
  await page.waitForURL(server.url + '/docs/intro')
  await page.waitForSelector('#second_docs___intro #intro-title', { state: 'visible' })
  assert.ok(sent.includes('pageLoaded docs___intro') && sent.includes('activate docs___intro'), sent.join('; '))
  if (!missing('css')) {
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#intro-scoped')).color === 'rgb(0, 0, 200)')
    assert.notEqual(await page.$eval('#main-scoped', (e) => getComputedStyle(e).color), 'rgb(0, 0, 200)')
  }
  // the address reloads the same page
  await page.reload()
  await page.waitForSelector('#second_docs___intro #intro-title', { state: 'visible' })
  await page.close()
})

test('openpage with reload given as 1 loads the page anew and shows it built afresh', async (t) => {
  if (!need(t, 'relaydesk', 'openpage')) return
  const page = await browser.context.newPage()
  const loaded = []
  page.on('websocket', (ws) => ws.on('framesent', ({ payload }) => {
    try {
      const m = JSON.parse(payload)
      if (m.type === 'page' && m.msg === 'pageLoaded') loaded.push(m.pagename)
    } catch {
      // binary or not ours
    }
  }))
  await page.goto(server.url + '/')
  await page.waitForSelector('#go')
  await page.click('#go')
  await page.waitForSelector('#second-build', { state: 'visible' })
  const first = await page.textContent('#second-build')
  await page.goBack()
  await page.waitForSelector('#go-reload', { state: 'visible' })
  await page.click('#go-reload')
  await page.waitForURL(server.url + '/second')
  await page.waitForFunction((old) => {
    const el = document.querySelector('#second-build')
    return el && el.offsetParent !== null && el.textContent !== old
  }, first)
  // the first showing of the page, then the reload: each says the page loaded
  assert.deepEqual(loaded.filter((n) => n === 'second'), ['second', 'second'])
  await page.close()
})

test('a markdown slot holds a component; HTML in the text is sanitised', async (t) => {
  if (!need(t)) return
  const { page } = await openPage(browser.context, server.url + '/')
  await page.waitForSelector('#md_slot #in-markdown')
  await page.waitForSelector('.qd-markdown span#title #in-title-slot')
  assert.match(await page.textContent('.qd-markdown'), /Before\s+in the text\s+after/)
  assert.equal(await page.evaluate(() => window.__pwned), undefined)
  assert.equal(await page.locator('.qd-markdown img[onerror]').count(), 0)
  assert.equal(await page.locator('.qd-markdown style').count(), 0)
  assert.deepEqual(await page.$$eval('.qd-markdown a[href]', (as) => as.map((a) => a.getAttribute('href'))),
    ['https://example.org/'])
  assert.equal(await page.locator('.qd-markdown.doc').count(), 1) // className option
  await page.close()
})

test('bad frames are dropped and the page goes on working', async (t) => {
  if (!need(t, 'relaydesk')) return
  const page = await browser.context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(e.message))
  // Keep a handle on the page's socket so the test can feed it frames.
  await page.addInitScript(() => {
    const Native = window.WebSocket
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args)
        window.__socket = this
      }
    }
  })
  await page.goto(server.url + '/')
  await page.waitForSelector('#count')
  await page.evaluate(() => {
    const feed = (data) => window.__socket.onmessage(new MessageEvent('message', { data }))
    feed('this is not JSON {')
    feed('[1, 2, 3]')
    feed('{"type": "no such type"}')
    feed('{"type": "server_command", "func": "no_such_command", "data": {}}')
    feed('{"type": "server_command", "func": "experimental_js", "data": {"jscode": "this is not ( javascript"}}')
    feed('{"type": "server_mutation", "mutations": [{"op": "patch"}], "components": [' +
      '{"id": "broken", "type": "vuetify", "page": "main", "parent": null, "handlers": {},' +
      ' "content": {"template": "<div><span v-if=\\"\\">unclosed</div", "options": {"data": {}}}},' +
      '{"id": "odd", "type": "no_such_kind", "page": "main", "parent": null, "content": {}},' +
      '{"id": "throws", "type": "vuetify", "page": "main", "parent": null, "handlers": {},' +
      ' "content": {"template": "<p>{{ data.missing.deep }}</p>", "options": {"data": {}}}}, 42, null]}')
  })
  await page.click('#count')
  await page.waitForFunction(() => document.querySelector('#count').textContent.includes('Clicked 1'))
  assert.equal(await page.locator('#broken .qd-template-error').count(), 1)
  assert.equal(await page.locator('#throws').count(), 1) // its render failed; the page did not
  assert.deepEqual(errors, [])
  await page.close()
})
