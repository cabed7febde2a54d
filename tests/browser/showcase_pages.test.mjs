// Every page of the showcase as a new user meets it: it loads without a page error or an error
// in the server's log, its components are registered and styled by their library, and the main
// interactions answer.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { ROOT, missing, openPage, serveApp } from './harness.mjs'

const APP = path.join(ROOT, 'examples', 'showcase', 'app.py')
const why = missing('vuetify', 'relaydesk', 'openpage', 'collapse', 'text', 'markdown', 'slider', 'pickrows')

let server = null
let browser = null

serveApp(APP, why, (up) => ({ server, browser } = up))

// Lines of the server's log written since `from` that report a failure.
function logErrors(from) {
  return server.log.slice(from).join('').split('\n').filter((l) => /error|traceback|exception/i.test(l))
}

async function settled(route) {
  const opened = await openPage(browser.context, server.url + '/' + route)
  await opened.page.waitForLoadState('networkidle')
  return opened
}

// Per page: [selector, CSS property, value] that only the component's own stylesheet gives.
const PAGES = {
  '': [['.el-button', 'justify-content', 'center'], ['.el-alert', 'display', 'flex'],
    ['.el-collapse-item__header', 'display', 'flex'], ['.myitem', 'display', 'flex']],
  forms: [['.el-input__wrapper', 'display', 'flex'], ['.el-select__wrapper', 'display', 'flex'],
    ['.el-button-group', 'display', 'inline-block'], ['.v-btn-toggle', 'display', 'inline-flex'],
    ['.el-checkbox', 'display', 'inline-flex'], ['.el-slider__runway', 'position', 'relative'],
    ['.v-list', 'position', 'relative'], ['.el-switch', 'display', 'inline-flex'],
    ['.el-radio.is-bordered', 'border-top-style', 'solid'], ['.el-input-number', 'display', 'inline-flex'],
    ['.el-rate', 'display', 'inline-flex'], ['.el-color-picker', 'display', 'inline-block'],
    ['.el-upload-dragger', 'border-top-style', 'dashed']],
  layout: [['.el-anchor', 'position', 'relative'], ['.el-row', 'display', 'flex'], ['.el-card', 'display', 'flex'],
    ['.v-sheet', 'border-top-style', 'solid'], ['.el-tabs', 'display', 'flex'], ['.el-carousel', 'position', 'relative'],
    ['.el-splitter', 'display', 'flex'], ['.el-divider', 'border-top-style', 'dashed'], ['.el-tag', 'display', 'inline-flex']],
  content: [['.qd-markdown table', 'display', 'table'], ['.el-badge__content', 'position', 'absolute'],
    ['.el-tag', 'display', 'inline-flex'], ['.el-check-tag', 'display', 'inline-block'],
    ['.el-descriptions__table', 'display', 'table'], ['.el-icon', 'display', 'flex'], ['iframe', 'border-top-style', 'solid']],
  data: [['.el-table', 'position', 'relative'], ['.el-pagination', 'display', 'flex'],
    ['.qd-echarts canvas', 'position', 'absolute'], ['.js-plotly-plot .main-svg', 'position', 'absolute']],
  media: [['.qd-web-audio', 'display', 'block'], ['audio', 'display', 'inline'], ['video', 'display', 'block']],
  sqlite: [['.el-table', 'position', 'relative'], ['.el-input__wrapper', 'display', 'flex']],
}

test('every showcase page loads with its components registered and styled, and nothing fails', async (t) => {
  if (why) return t.skip(why)
  for (const [route, checks] of Object.entries(PAGES)) {
    const from = server.log.length
    const failed = []
    // Chromium cancels a media element's request once it has buffered enough, or when the
    // element seeks: an aborted media request is the browser's own choice, not a failure
    browser.context.on('requestfailed', (r) => {
      if (r.resourceType() === 'media' && r.failure()?.errorText === 'net::ERR_ABORTED') return
      failed.push(r.url() + ' ' + (r.failure()?.errorText ?? ''))
    })
    browser.context.on('response', (r) => { if (r.status() >= 400) failed.push(r.status() + ' ' + r.url()) })
    const { page, problems } = await settled(route)
    for (const [selector, property, value] of checks) {
      await page.locator(selector).first().waitFor({ state: 'attached' })
      const got = await page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property)
      assert.equal(got, value, `/${route} ${selector} ${property}`)
    }
    // a component tag no library registered stays in the page as an unknown element
    const unknown = await page.evaluate(() => [...document.querySelectorAll('*')]
      .map((el) => el.localName).filter((n) => n.includes('-') && !customElements.get(n)))
    assert.deepEqual([...new Set(unknown)], [], `/${route} unregistered components`)
    assert.doesNotMatch(await page.locator('body').innerText(), /\{\{|\}\}/, `/${route} raw template text`)
    assert.deepEqual(problems, [], `/${route} page errors`)
    assert.deepEqual(logErrors(from), [], `/${route} server log`)
    assert.deepEqual(failed, [], `/${route} failed requests`)
    browser.context.removeAllListeners('requestfailed')
    browser.context.removeAllListeners('response')
    await page.close()
  }
})

test('the buttons of a button group sit on one line and join', async (t) => {
  if (why) return t.skip(why)
  const { page } = await settled('forms')
  const boxes = await page.locator('.el-button-group .el-button').evaluateAll((buttons) => buttons.map((b) => {
    const r = b.getBoundingClientRect()
    const s = getComputedStyle(b)
    return { x: r.x, right: r.right, y: r.y, left: s.borderTopLeftRadius, rightRadius: s.borderTopRightRadius }
  }))
  assert.equal(boxes.length, 2)
  const [first, second] = boxes
  assert.equal(first.y, second.y)
  assert.ok(Math.abs(second.x - (first.right - 1)) < 1, `joined: ${JSON.stringify(boxes)}`)
  assert.deepEqual([first.left, first.rightRadius, second.left, second.rightRadius], ['4px', '0px', '0px', '4px'])
  await page.close()
})

test('stacked components keep room between them, and the chosen toggle button stands out', async (t) => {
  if (why) return t.skip(why)
  const { page } = await settled('forms')
  const group = await page.locator('.el-button-group').boundingBox()
  const save = await page.getByRole('button', { name: 'Save' }).boundingBox()
  assert.ok(save.y - (group.y + group.height) >= 8, `gap ${save.y - (group.y + group.height)}`)
  const backgrounds = await page.locator('.v-btn-toggle .v-btn').evaluateAll((buttons) =>
    buttons.map((b) => [b.classList.contains('v-btn--active'), getComputedStyle(b).backgroundColor]))
  const chosen = backgrounds.filter(([active]) => active).map(([, bg]) => bg)
  const others = new Set(backgrounds.filter(([active]) => !active).map(([, bg]) => bg))
  assert.equal(chosen.length, 1)
  assert.ok(!others.has(chosen[0]), JSON.stringify(backgrounds))
  await page.close()
})

test('the affix at the foot of the layout page is in view before the page scrolls', async (t) => {
  if (why) return t.skip(why)
  const { page } = await settled('layout')
  const tag = page.locator('.el-tag', { hasText: 'stays in view' })
  await page.waitForFunction((el) => el.getBoundingClientRect().bottom <= window.innerHeight, await tag.elementHandle())
  await page.close()
})

test('the content page: a slot tip shows on hover, a check tag flips on click', async (t) => {
  if (why) return t.skip(why)
  const { page, problems } = await settled('content')
  assert.equal(await page.locator('span[data-tip]').getAttribute('title'), 'Hover me')
  const tag = page.locator('.el-check-tag')
  assert.match(await tag.getAttribute('class'), /is-checked/)
  await tag.click()
  await page.waitForFunction(() => !document.querySelector('.el-check-tag').classList.contains('is-checked'))
  await tag.click()
  await page.waitForFunction(() => document.querySelector('.el-check-tag').classList.contains('is-checked'))
  assert.deepEqual(problems, [])
  await page.close()
})

test('a button whose callback is a bound method without parameters calls it', async (t) => {
  if (why) return t.skip(why)
  const from = server.log.length
  const { page, problems } = await settled('data')
  const gauge = page.locator('.qd-echarts').nth(4)
  await gauge.locator('canvas').waitFor()
  await page.getByRole('button', { name: 'Clear', exact: true }).click()
  // the chart is cleared: its canvas holds no drawn pixel any more
  await page.waitForFunction((el) => {
    const c = el.querySelector('canvas')
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data
    for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) return false
    return true
  }, await gauge.elementHandle())
  assert.equal(await page.locator('.el-notification').count(), 0)
  assert.deepEqual(logErrors(from), [])
  assert.deepEqual(problems, [])
  await page.close()
})

test('two tabs of the main page keep their own count', async (t) => {
  if (why) return t.skip(why)
  const a = await settled('')
  const b = await settled('')
  const counter = (p) => p.getByRole('button', { name: /^Clicked \d+ times$/ })
  for (let i = 0; i < 3; i++) await counter(a.page).click()
  await a.page.getByRole('button', { name: 'Clicked 3 times' }).waitFor()
  await counter(b.page).click()
  await b.page.getByRole('button', { name: 'Clicked 1 times' }).waitFor()
  await a.page.waitForTimeout(300)
  assert.equal(await counter(a.page).textContent(), 'Clicked 3 times')
  assert.equal(await a.page.locator('p b').textContent(), '3')
  assert.equal(await b.page.locator('p b').textContent(), '1')
  assert.deepEqual([...a.problems, ...b.problems], [])
  await a.page.close()
  await b.page.close()
})
