// Browser benchmark: a quendal page of 1,000 components against a bare Vue
// page of the same 1,000 elements, both measured in this run.
//
//   node bench/bench_browser.mjs [count] [clicks]
//
// Prints the time to first full render and the median click-to-update time of
// each, and their ratios (quendal / bare Vue). It never fails a build.
import { mkdtempSync, writeFileSync, rmSync, readFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { ROOT, missing, startServer, launchBrowser } from '../tests/browser/harness.mjs'

const COUNT = Number(process.argv[2]) || 1000
const CLICKS = Number(process.argv[3]) || 50

const APP = `
import quendal as qd

def make(i):
    def on_click():
        clicks[i] += 1
        items[i].label = f"item {i} #{clicks[i]}"
    return on_click

clicks = [0] * ${COUNT}
items = []
for i in range(${COUNT}):
    items.append(qd.vuetify(
        """<button class="bench-item" :id="'b' + data.n" \\\\@click="onserver('click')">{{ data.label }}</button>""",
        data={"n": i, "label": f"item {i} #0"}, handlers={"click": make(i)}))
`

// The same elements as a bare Vue page: one reactive list, one button each.
const BARE = `<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title></head><body><div id="app"></div>
<script src="/vue.js"></script>
<script>
const { createApp, reactive } = Vue
const items = reactive(Array.from({ length: ${COUNT} }, (_, n) => ({ n, clicks: 0 })))
createApp({
  setup: () => ({ items }),
  template: '<button v-for="it in items" :key="it.n" class="bench-item" :id="\\'b\\' + it.n" @click="it.clicks++">item {{ it.n }} #{{ it.clicks }}</button>',
}).mount('#app')
</script></body></html>`

function serveBare() {
  const vue = readFileSync(path.join(ROOT, 'frontend', 'node_modules', 'vue', 'dist', 'vue.global.prod.js'))
  const srv = createServer((req, res) => {
    if (req.url === '/vue.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' })
      res.end(vue)
    } else {
      res.writeHead(200, { 'content-type': 'text/html' })
      res.end(BARE)
    }
  })
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${srv.address().port}/`,
    stop: () => new Promise((r) => srv.close(r)),
  })))
}

// Milliseconds from navigation start until every element is in the page.
async function firstRender(context, url) {
  const page = await context.newPage()
  await page.goto(url, { waitUntil: 'commit' })
  const t = await page.waitForFunction((n) => {
    const all = document.querySelectorAll('.bench-item')
    return all.length === n && all[n - 1].textContent.includes('#') ? performance.now() : false
  }, COUNT, { polling: 'raf', timeout: 120000 })
  return { page, ms: await t.jsonValue() }
}

// Milliseconds from one click until the clicked element shows its new text.
async function clickTimes(page) {
  const times = []
  for (let k = 1; k <= CLICKS; k++) {
    const i = Math.floor((k * 7919) % COUNT)
    times.push(await page.evaluate(({ i, sel }) => new Promise((resolve) => {
      const el = document.querySelector(sel)
      const before = el.textContent
      const t0 = performance.now()
      const obs = new MutationObserver(() => {
        if (el.textContent !== before) {
          obs.disconnect()
          resolve(performance.now() - t0)
        }
      })
      obs.observe(el, { subtree: true, childList: true, characterData: true })
      el.click()
    }), { i, sel: '#b' + i }))
  }
  times.sort((a, b) => a - b)
  return times[Math.floor(times.length / 2)]
}

async function main() {
  const why = missing('vuetify', 'relaydesk')
  if (why) {
    console.log(`bench_browser: skipped (${why})`)
    return
  }
  const dir = mkdtempSync(path.join(tmpdir(), 'qd-bench-'))
  const appPath = path.join(dir, 'app.py')
  writeFileSync(appPath, APP)
  const server = await startServer(appPath)
  const bare = await serveBare()
  const browser = await launchBrowser()
  try {
    // one warm-up load of each, so caches and compilers are equally warm
    for (const url of [server.url + '/', bare.url]) (await firstRender(browser.context, url)).page.close()
    const q = await firstRender(browser.context, server.url + '/')
    const b = await firstRender(browser.context, bare.url)
    const qClick = await clickTimes(q.page)
    const bClick = await clickTimes(b.page)
    const fmt = (x) => x.toFixed(1).padStart(8)
    console.log(`bench_browser: ${COUNT} components, median of ${CLICKS} clicks`)
    console.log(`                        quendal   bare Vue    ratio`)
    console.log(`first full render ms  ${fmt(q.ms)}   ${fmt(b.ms)}   ${(q.ms / b.ms).toFixed(2)}x`)
    console.log(`click to update ms    ${fmt(qClick)}   ${fmt(bClick)}   ${(qClick / bClick).toFixed(2)}x`)
  } finally {
    await browser.close()
    await bare.stop()
    await server.stop()
    rmSync(dir, { recursive: true, force: true })
  }
}

main().catch((err) => {
  console.log('bench_browser: error:', err && err.message ? err.message : err)
})
