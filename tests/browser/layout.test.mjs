// Layout components in a real browser: each holds its child components where they belong, a
// dialog opens and closes from Python, and a popconfirm reports confirm and cancel.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { execFileSync } from 'node:child_process'
import { ROOT, PYTHON, missing, servePage } from './harness.mjs'

const APP = path.join(ROOT, 'tests', 'browser', 'layout_app', 'app.py')
const COMPONENTS = ['columns', 'panes', 'card', 'tabs', 'splitter', 'carousel', 'dialog', 'popconfirm']

// The layout components this test needs, each built (not a placeholder).
function unbuilt() {
  const check = `
import sys, quendal as qd
from quendal.qd_ui import is_placeholder
print(" ".join(n for n in sys.argv[1:] if is_placeholder(getattr(qd, n))))
`
  try {
    const out = execFileSync(PYTHON, ['-c', check, ...COMPONENTS], { cwd: ROOT, encoding: 'utf8' })
    const names = out.trim().split('\n').pop().trim()
    return names ? `not built yet: ${names}` : null
  } catch (err) {
    return `not built yet: ${err.message}`
  }
}

const why = missing('vuetify', 'relaydesk') || unbuilt()

let server = null
let browser = null
let page = null
let problems = []

servePage(APP, why, (up) => ({ server, browser, page, problems } = up), { ready: '#in-col-0' })

// The closest ancestor of `child` matching `selector`, described by its class and id.
function ancestor(child, selector) {
  return page.locator(child).evaluate((el, sel) => {
    const a = el.closest(sel)
    return a ? { id: a.id, cls: a.className } : null
  }, selector)
}

const status = () => page.locator('#status')

test('grids, panes, tabs, splitter and carousel mount each child in its own place', async (t) => {
  if (why) return t.skip(why)
  const places = [
    ['#in-col-0', '.col-container', /-column-0$/], ['#in-col-1', '.col-container', /-column-1$/],
    ['#in-pane-0', '.col-container', /-column-0$/], ['#in-pane-1', '.col-container', /-column-1$/],
    ['#in-tab-0', '.tab-pane-container', /-tab-0$/], ['#in-tab-1', '.tab-pane-container', /-tab-1$/],
    ['#in-split-0', '.el-splitter-panel > div', /-panel-0$/], ['#in-split-1', '.el-splitter-panel > div', /-panel-1$/],
    ['#in-slide-0', '.carousel-item-content', /-item-0$/], ['#in-slide-1', '.carousel-item-content', /-item-1$/],
  ]
  for (const [child, selector, id] of places) {
    const found = await ancestor(child, selector)
    assert.ok(found && id.test(found.id), `${child} sits in ${selector} ${id}: ${JSON.stringify(found)}`)
  }
  // side by side: the two columns share a row, the second to the right of the first
  const a = await page.locator('#in-col-0').boundingBox()
  const b = await page.locator('#in-col-1').boundingBox()
  assert.ok(b.x > a.x + 100 && Math.abs(a.y - b.y) < 5)
  assert.equal(await page.locator('.column-divider').count(), 1)
  // the first tab is shown, the second is not until it is chosen
  assert.ok(await page.locator('#in-tab-0').isVisible())
  assert.ok(!(await page.locator('#in-tab-1').isVisible()))
  await page.locator('.el-tabs__item', { hasText: 'Beta' }).click()
  await page.locator('#in-tab-1').waitFor({ state: 'visible' })
  assert.deepEqual(problems, [])
})

test('pane labels show as text, not markup or template', async (t) => {
  if (why) return t.skip(why)
  const labels = await page.locator('.pane-label').allTextContents()
  assert.deepEqual(labels.map((s) => s.trim()), ['<b>First</b> {{ 1 + 1 }}', 'Second'])
  assert.equal(await page.locator('.pane-label b').count(), 0)
})

test('a grid style holding quotes keeps every declaration', async (t) => {
  if (why) return t.skip(why)
  const style = await page.locator('#in-quoted-col').evaluate((el) => {
    const s = getComputedStyle(el.closest('.column-container'))
    return { font: s.fontFamily, color: s.color }
  })
  assert.match(style.font, /Courier New/)
  assert.equal(style.color, 'rgb(1, 2, 3)')
})

test('a card shows header, body and footer children; empty regions stay hidden', async (t) => {
  if (why) return t.skip(why)
  assert.ok((await ancestor('#in-card-header', '.el-card__header')) !== null)
  assert.ok((await ancestor('#in-card-footer', '.el-card__footer')) !== null)
  assert.ok((await ancestor('#in-card-body', '.el-card__body')) !== null)
  for (const id of ['#in-card-header', '#in-card-body', '#in-card-footer', '#in-bare-body'])
    assert.ok(await page.locator(id).isVisible(), id)
  const bare = page.locator('.bare-card')
  assert.ok(!(await bare.locator('.el-card__header').isVisible()))
  assert.ok(!(await bare.locator('.el-card__footer').isVisible()))
})

test('a dialog opens and closes from Python and reports how it closed', async (t) => {
  if (why) return t.skip(why)
  const body = page.locator('#in-dialog')
  const said = (text) => page.waitForFunction((s) => document.querySelector('#status').textContent === s, text)
  const open = async () => {
    await page.locator('#open-dialog').click()
    await body.waitFor({ state: 'visible' })
  }
  assert.ok(!(await body.isVisible()))
  // Escape before the dialog was ever shown closes nothing and reports nothing
  await page.keyboard.press('Escape')
  await open()
  assert.ok((await ancestor('#in-dialog', '.el-dialog')) !== null)
  await page.locator('#close-from-python').click()
  await body.waitFor({ state: 'hidden' })
  await said('1 closed:false')

  // Confirm, then a reopened dialog closed from Python reports no confirmation
  await open()
  await page.locator('.el-dialog .el-button--primary', { hasText: 'Confirm' }).click()
  await said('2 closed:true')
  await open()
  await page.locator('#close-from-python').click()
  await said('3 closed:false')

  // closed by the dialog itself (Escape), it opens again from Python
  await open()
  await page.keyboard.press('Escape')
  await body.waitFor({ state: 'hidden' })
  await said('4 closed:false')
  await open()
  await page.locator('#close-from-python').click()
  await said('5 closed:false')
})

test('a popconfirm is confirmed and cancelled', async (t) => {
  if (why) return t.skip(why)
  const trigger = page.locator('.el-button', { hasText: 'Sure?' })
  assert.ok(await trigger.isVisible())
  assert.ok((await page.locator('#in-pop-ref').count()) === 1)
  for (const [button, said] of [['.el-popconfirm .el-button--primary', 'confirmed'],
    ['.el-popconfirm .el-button:not(.el-button--primary)', 'cancelled']]) {
    await trigger.click()
    const choice = page.locator(button).filter({ visible: true }).first()
    await choice.waitFor({ state: 'visible' })
    await choice.click()
    await page.waitForFunction((s) => document.querySelector('#status').textContent === s, said)
  }
  assert.deepEqual(problems, [])
})
