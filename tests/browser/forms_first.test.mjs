// Buttons, the drop-down, text fields and checkboxes in a browser, against the real server
// running tests/browser/forms_first_app/app.py: each action's callback updates the status line.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { ROOT, missing, servePage, statusIs } from './harness.mjs'

const APP = path.join(ROOT, 'tests', 'browser', 'forms_first_app', 'app.py')
const why = missing('vuetify', 'parlune', 'relaydesk')

let page = null
let problems = null

servePage(APP, why, (opened) => ({ page, problems } = opened))

const status = (text) => statusIs(page, text, { timeout: 5000 })

test('a button click reaches its callback, a coroutine callback is awaited', async (t) => {
  if (why) return t.skip(why)
  await page.click('.b-plain')
  await status('clicked click')
  await page.click('.b-async')
  await status('async done')
})

test('buttons made in a group sit inside it; a chained click runs its steps', async (t) => {
  if (why) return t.skip(why)
  assert.equal(await page.locator('.el-button-group .b-left').count(), 1)
  assert.equal(await page.locator('.el-button-group .b-right').count(), 1)
  await page.click('.el-button-group .b-right')
  await status('right')
  await page.click('.b-busy')
  await status('worked')
  await page.waitForFunction(() => document.querySelector('.b-busy').textContent.trim() === 'Working')
  assert.ok(await page.$eval('.b-busy', (e) => e.classList.contains('is-loading')))
})

test('the toggle shows item texts as text and keeps the choice when it is sent again', async (t) => {
  if (why) return t.skip(why)
  const buttons = page.locator('.v-btn-toggle .v-btn')
  assert.equal(await buttons.count(), 2)
  assert.equal((await buttons.nth(1).textContent()).trim(), '{{ 1 + 1 }} <b>bold</b>')
  assert.equal(await page.locator('.v-btn-toggle b').count(), 0)
  await buttons.nth(1).click()
  await status("toggle '2'")
  await page.click('.b-resend')
  await page.waitForTimeout(300)
  assert.ok(await buttons.nth(1).evaluate((e) => e.classList.contains('v-btn--active')))
  assert.ok(!(await buttons.nth(0).evaluate((e) => e.classList.contains('v-btn--active'))))
})

test('the drop-down shows its label, selects an option and selects all', async (t) => {
  if (why) return t.skip(why)
  const one = page.locator('.pickwell-container').first()
  assert.equal((await one.locator('div').first().textContent()).trim(), 'Fruit')
  await one.locator('.el-select').click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: 'Pear' }).click()
  await status('picked 2')

  const many = page.locator('.pickwell-container').nth(1)
  await many.locator('.el-select').click()
  await page.locator('.el-select-dropdown:visible .el-checkbox', { hasText: 'Every one' }).click()
  await page.keyboard.press('Escape')
  await page.click('.b-show')
  await status("many ['x', 'y', 'z']")
})

test('text fields report changes and Enter; only a numeric field reads numbers', async (t) => {
  if (why) return t.skip(why)
  const name = page.getByPlaceholder('Your name')
  await name.fill('Ada')
  await name.blur()
  await status('name Ada')
  await name.press('Enter')
  await status('submitted Ada')

  const count = page.getByPlaceholder('A number')
  await count.fill('0012')
  await count.blur()
  await status('count 12')

  const text = page.getByPlaceholder('Any text')
  await text.fill('0012')
  await text.blur()
  await status("text '0012'")
  assert.equal(await text.inputValue(), '0012')
})

test('checkboxes report their state', async (t) => {
  if (why) return t.skip(why)
  await page.click('.c-agree .el-checkbox')
  await status('agree True')
  await page.locator('.el-checkbox-group .el-checkbox', { hasText: 'Hot chocolate' }).click()
  await status("drinks ['Tea', 'cocoa']")
  assert.deepEqual(problems, [])
})
