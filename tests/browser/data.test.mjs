// Tables and charts against the real server running tests/browser/data_app/app.py.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import path from 'node:path'
import { ROOT, missing, servePage, statusIs } from './harness.mjs'

const APP = path.join(ROOT, 'tests', 'browser', 'data_app', 'app.py')
const why = missing('vuetify', 'parlune', 'relaydesk')

let page = null
let problems = []

servePage(APP, why, (opened) => ({ page, problems } = opened))

const status = (text) => statusIs(page, text)
const cellTexts = (scope) =>
  page.$$eval(scope + ' tr.el-table__row', (rows) => rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent.trim())))
const headers = (scope) => page.$$eval(scope + ' thead th', (ths) => ths.map((th) => th.textContent.trim()))

test('a frame table shows clean cells, selects rows and reports a row click', async (t) => {
  if (why) return t.skip(why)
  await page.waitForSelector('.frame-table tr.el-table__row')
  assert.deepEqual(await headers('.frame-table'), ['', 'Index', 'City', 'People'])
  assert.deepEqual(await cellTexts('.frame-table'), [
    ['', '0', 'Lyon', '522'], ['', '1', 'Nice', ''], ['', '2', 'Lille', '236'],
  ])
  // a tick in one row, then all rows from Python
  await page.locator('.frame-table tr.el-table__row').nth(0).locator('.el-checkbox').click()
  await page.waitForFunction(() => document.querySelectorAll('.frame-table tr.el-table__row .el-checkbox.is-checked').length === 1)
  await page.click('#select-all')
  await page.waitForFunction(() => document.querySelectorAll('.frame-table tr.el-table__row .el-checkbox.is-checked').length === 3)
  await page.click('#current')
  await page.waitForFunction(() => document.querySelectorAll('.frame-table tr.el-table__row')[2].classList.contains('current-row'))
  await page.locator('.frame-table tr.el-table__row').nth(1).locator('td').nth(2).click()
  await status('row Nice')
})

test('new rows bring their own columns', async (t) => {
  if (why) return t.skip(why)
  await page.click('#more-cities')
  await page.waitForFunction(() => document.querySelectorAll('.frame-table thead th').length === 4 &&
    document.querySelector('.frame-table thead').textContent.includes('Area'))
  assert.deepEqual(await cellTexts('.frame-table'), [['', '0', 'Metz', '41.9']])
})

test('a paginated table is paged from the browser and refreshed from Python', async (t) => {
  if (why) return t.skip(why)
  await page.waitForSelector('.paged .el-pagination')
  assert.deepEqual((await cellTexts('.paged')).map((r) => r[0]), ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10'])
  await page.locator('.paged .el-pager li', { hasText: '2' }).click()
  await status('page 2')
  await page.waitForFunction(() => document.querySelector('.paged tr.el-table__row td').textContent.trim() === '11')
  assert.equal((await cellTexts('.paged')).length, 10)
  assert.equal(await page.$eval('.paged .el-pager li.is-active', (li) => li.textContent.trim()), '2')
  // the bar stays on the chosen page when Python pushes the table again
  await page.locator('.paged .el-pager li', { hasText: '3' }).click()
  await status('page 3')
  await page.click('#restyle')
  await page.waitForSelector('.paged .el-table--striped')
  assert.equal(await page.$eval('.paged .el-pager li.is-active', (li) => li.textContent.trim()), '3')
  assert.deepEqual((await cellTexts('.paged')).map((r) => r[0]), ['21', '22', '23', '24', '25'])
})

test('every chart kind is drawn and a chart click reaches Python', async (t) => {
  if (why) return t.skip(why)
  await page.waitForFunction(() => document.querySelectorAll('.qd-echarts canvas').length === 4)
  const sizes = await page.$$eval('.qd-echarts canvas', (cs) => cs.map((c) => c.width > 0 && c.height > 0))
  assert.deepEqual(sizes, [true, true, true, true])
  const pie = page.locator('.qd-echarts canvas').nth(3)
  await pie.scrollIntoViewIfNeeded()
  const box = await pie.boundingBox()
  await page.mouse.click(box.x + box.width / 2, box.y + box.height * 0.6)
  await status('slice only')
  assert.deepEqual(problems, [])
})
