// Browser benchmark: quendal pages of `el-button` records against bare Vue
// pages of the same Element Plus buttons, one component per item, both
// measured in this run and in the same browser.
//
//   node bench/bench_browser.mjs [count] [clicks] [loads] [baseline-rev]
//
// The bare page is built here with the same Vue build (template compiler
// included) and only the Element Plus button with its styles, like the chunk
// quendal loads for such a page. Its server runs on the same Python web
// stack and serves its files with quendal's static handler (gzip, cache
// headers): the page gets its items over a WebSocket, and every click goes to
// the server and the new label comes back, as a quendal event does.
//
// Printed, each with the two medians it comes from:
//   - first render of `count` items and of 1 item: median of `loads`
//     interleaved loads per side (navigation start to every item showing);
//   - click to update on the `count` page: median of `clicks` clicks per side,
//     the two sides alternating;
//   - the scripts and stylesheets the showcase's main page loads; given a
//     git revision, also with that revision's front end (built here into a
//     temporary folder and served with the same app), and the ratio.
// It never fails a build.
import { mkdtempSync, writeFileSync, rmSync, mkdirSync, symlinkSync } from 'node:fs'
import { spawn, execFileSync } from 'node:child_process'
import { gzipSync } from 'node:zlib'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { ROOT, PYTHON, missing, startServer, launchBrowser } from '../tests/browser/harness.mjs'

const COUNT = Number(process.argv[2]) || 1000
const CLICKS = Math.max(Number(process.argv[3]) || 50, 1)
const LOADS = Math.max(Number(process.argv[4]) || 7, 1)
const BASELINE_REV = process.argv[5] || null
const FRONTEND = path.join(ROOT, 'frontend')
const NM = path.join(FRONTEND, 'node_modules')

const TEMPLATE = `<el-button class="bench-item" :id="'b' + data.n" @click="onserver('click')">{{ data.label }}</el-button>`

const quendalApp = (count) => `
import quendal as qd

def make(i):
    def on_click():
        clicks[i] += 1
        items[i].label = f"item {i} #{clicks[i]}"
    return on_click

clicks = [0] * ${count}
items = []
for i in range(${count}):
    items.append(qd.vuetify(${JSON.stringify(TEMPLATE.replace('@click', '\\@click'))},
                            data={"n": i, "label": f"item {i} #0"}, handlers={"click": make(i)}))
`

// The bare page: one Item component per item, each holding its own label.
const BARE_MAIN = `
import { createApp, reactive, shallowRef } from 'vue'
import { ElButton } from 'element-plus/es/components/button/index.mjs'
import 'element-plus/es/components/button/style/css.mjs'

const ws = new WebSocket('ws://' + location.host + '/ws')
const items = new Map()
const list = shallowRef([])
const Item = {
  props: { n: Number, label: String },
  setup(props) {
    const data = reactive({ n: props.n, label: props.label })
    items.set(props.n, data)
    const onserver = () => ws.send(JSON.stringify({ n: props.n }))
    return { data, onserver }
  },
  template: ${JSON.stringify(TEMPLATE)},
}
ws.onmessage = (ev) => {
  const m = JSON.parse(ev.data)
  if (m.items) list.value = m.items
  else items.get(m.n).label = m.label
}
const app = createApp({
  setup: () => ({ list }),
  template: '<div><Item v-for="(label, n) in list" :key="n" :n="n" :label="label" /></div>',
})
app.component('Item', Item)
app.use(ElButton)
app.mount('#app')
`

const BARE_HTML = `<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title></head>
<body><div id="app"></div><script type="module" src="./main.js"></script></body></html>`

// Its files go out as quendal's do (the same static handler: gzip, a year's cache for the
// hashed assets, the page itself revalidated), so both sides load the same way.
const BARE_SERVER = `
import json, os, sys
import uvicorn
from starlette.applications import Starlette
from starlette.responses import FileResponse
from starlette.routing import Mount, Route, WebSocketRoute
from quendal.server.static import StaticAssets

count = int(sys.argv[2])

async def ws(socket):
    await socket.accept()
    clicks = [0] * count
    await socket.send_text(json.dumps({"items": [f"item {i} #0" for i in range(count)]}))
    while True:
        try:
            n = json.loads(await socket.receive_text())["n"]
        except Exception:
            return
        clicks[n] += 1
        await socket.send_text(json.dumps({"n": n, "label": f"item {n} #{clicks[n]}"}))

async def index(request):
    return FileResponse(os.path.join(sys.argv[1], "index.html"), headers={"cache-control": "no-cache"})

app = Starlette(routes=[WebSocketRoute("/ws", ws), Route("/", index),
                        Mount("/assets", app=StaticAssets(os.path.join(sys.argv[1], "assets")))])
uvicorn.run(app, host="127.0.0.1", port=int(sys.argv[3]), log_level="warning")
`

async function buildBare(dir) {
  const require = createRequire(path.join(FRONTEND, 'package.json'))
  const { build } = await import(pathToFileURL(require.resolve('vite')).href)
  const src = path.join(dir, 'bare-src')
  mkdirSync(src)
  writeFileSync(path.join(src, 'index.html'), BARE_HTML)
  writeFileSync(path.join(src, 'main.js'), BARE_MAIN)
  const out = path.join(dir, 'bare-dist')
  await build({
    root: src,
    base: './',
    logLevel: 'error',
    configFile: false,
    resolve: {
      alias: {
        vue: path.join(NM, 'vue', 'dist', 'vue.esm-bundler.js'),
        'element-plus': path.join(NM, 'element-plus'),
      },
    },
    define: {
      __VUE_OPTIONS_API__: 'true',
      __VUE_PROD_DEVTOOLS__: 'false',
      __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    },
    build: { outDir: out, emptyOutDir: true, chunkSizeWarningLimit: 8000 },
  })
  return out
}

async function startBare(dir, dist, count) {
  const script = path.join(dir, 'bare_server.py')
  writeFileSync(script, BARE_SERVER)
  const port = 20000 + Math.floor(Math.random() * 20000)
  const proc = spawn(PYTHON, [script, dist, String(count), String(port)], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, PYTHONPATH: ROOT },
  })
  const log = []
  proc.stderr.on('data', (d) => log.push(String(d)))
  const url = `http://127.0.0.1:${port}/`
  for (let i = 0; i < 200; i++) {
    if (proc.exitCode !== null) throw new Error('bare server exited: ' + log.join(''))
    try {
      if ((await fetch(url)).ok) break
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50))
  }
  return {
    url,
    stop: () => new Promise((resolve) => {
      if (proc.exitCode !== null) return resolve()
      proc.once('exit', () => resolve())
      proc.kill('SIGTERM')
    }),
  }
}

// Milliseconds from navigation start until every item shows its label.
async function firstRender(context, url, count) {
  const page = await context.newPage()
  await page.goto(url, { waitUntil: 'commit' })
  const t = await page.waitForFunction((n) => {
    const all = document.querySelectorAll('.bench-item')
    return all.length === n && all[n - 1].textContent.includes('#') ? performance.now() : false
  }, count, { polling: 'raf', timeout: 120000 })
  return { page, ms: await t.jsonValue() }
}

// Milliseconds from one click until the clicked button shows its new label.
function clickOnce(page, i) {
  return page.evaluate((sel) => new Promise((resolve) => {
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
  }), '#b' + i)
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  const m = Math.floor(s.length / 2)
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2
}

// Interleaved loads of the two sides; the order alternates round by round.
async function loads(context, qUrl, bUrl, count) {
  const q = []
  const b = []
  for (const url of [qUrl, bUrl]) await (await firstRender(context, url, count)).page.close() // warm-up
  for (let r = 0; r < LOADS; r++) {
    const order = r % 2 ? [[bUrl, b], [qUrl, q]] : [[qUrl, q], [bUrl, b]]
    for (const [url, into] of order) {
      const { page, ms } = await firstRender(context, url, count)
      into.push(ms)
      await page.close()
    }
  }
  return [median(q), median(b)]
}

async function clicks(context, qUrl, bUrl, count) {
  const q = await firstRender(context, qUrl, count)
  const b = await firstRender(context, bUrl, count)
  const qt = []
  const bt = []
  for (let k = 0; k < 5; k++) { // warm-up
    await clickOnce(q.page, k)
    await clickOnce(b.page, k)
  }
  for (let k = 1; k <= CLICKS; k++) {
    const i = Math.floor((k * 7919) % count)
    qt.push(await clickOnce(q.page, i))
    bt.push(await clickOnce(b.page, i))
  }
  await q.page.close()
  await b.page.close()
  return [median(qt), median(bt)]
}

// The front end of another revision, built into `dir`; returns its static folder.
function buildRevision(rev, dir) {
  const tree = path.join(dir, 'baseline')
  mkdirSync(tree)
  const tar = execFileSync('git', ['archive', rev, 'frontend'], { cwd: ROOT, maxBuffer: 1 << 28 })
  execFileSync('tar', ['-x', '-C', tree], { input: tar })
  symlinkSync(NM, path.join(tree, 'frontend', 'node_modules'))
  execFileSync('npx', ['vite', 'build', '--logLevel', 'error'], { cwd: path.join(tree, 'frontend'), stdio: 'ignore' })
  return path.join(tree, 'quendal', 'server', 'static')
}

// The showcase served with the given static folder (the package's own by default).
async function startShowcase(staticDir) {
  const app = path.join(ROOT, 'examples', 'showcase', 'app.py')
  if (!staticDir) return startServer(app)
  const port = 20000 + Math.floor(Math.random() * 20000)
  const code = 'import sys\nfrom quendal.server import serve, Settings\n' +
    'serve(sys.argv[1], port=int(sys.argv[2]), settings=Settings(static_dir=sys.argv[3]))'
  const proc = spawn(PYTHON, ['-c', code, app, String(port), staticDir], { cwd: ROOT, stdio: 'ignore' })
  const url = `http://127.0.0.1:${port}`
  for (let i = 0; i < 400; i++) {
    try {
      if ((await fetch(url + '/')).ok) break
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50))
  }
  return { url, stop: () => new Promise((resolve) => { proc.once('exit', resolve); proc.kill('SIGTERM') }) }
}

// What the showcase's main page loads: scripts and stylesheets, in bytes
// (as served, and gzip-compressed for comparison).
async function showcaseAssets(context, staticDir = null) {
  const server = await startShowcase(staticDir)
  try {
    const page = await context.newPage()
    const seen = new Map()
    page.on('response', async (res) => {
      const type = res.request().resourceType()
      if (type !== 'script' && type !== 'stylesheet') return
      try {
        seen.set(res.url(), [type, await res.body()])
      } catch {
        // body gone with the page
      }
    })
    await page.goto(server.url + '/')
    await page.waitForFunction(() => window.__quendal && window.__quendal.frames > 0)
    await page.waitForLoadState('networkidle')
    const of = (type) => [...seen.values()].filter(([t]) => t === type).map(([, b]) => b)
    const sum = (bodies, f = (b) => b.length) => bodies.reduce((a, b) => a + f(b), 0)
    const out = {
      script: sum(of('script')), scriptGz: sum(of('script'), (b) => gzipSync(b).length), scripts: of('script').length,
      css: sum(of('stylesheet')), sheets: of('stylesheet').length,
    }
    await page.close()
    return out
  } finally {
    await server.stop()
  }
}

async function main() {
  const why = missing('vuetify', 'relaydesk')
  if (why) {
    console.log(`bench_browser: skipped (${why})`)
    return
  }
  const dir = mkdtempSync(path.join(tmpdir(), 'qd-bench-'))
  const stops = []
  const browser = await launchBrowser()
  try {
    const dist = await buildBare(dir)
    const sides = {}
    for (const count of [...new Set([COUNT, 1])]) {
      const appPath = path.join(dir, `app_${count}.py`)
      writeFileSync(appPath, quendalApp(count))
      const q = await startServer(appPath)
      const b = await startBare(dir, dist, count)
      stops.push(q.stop, b.stop)
      sides[count] = [q.url + '/', b.url]
    }
    const fmt = (x) => x.toFixed(1).padStart(8)
    const line = (name, [q, b]) => console.log(`${name.padEnd(26)}${fmt(q)}   ${fmt(b)}   ${(q / b).toFixed(2)}x`)
    console.log(`bench_browser: el-button records against bare Vue + Element Plus, one component per item;`)
    console.log(`medians of ${LOADS} interleaved loads per side and of ${CLICKS} clicks per side`)
    console.log(`                           quendal   bare Vue    ratio`)
    for (const count of Object.keys(sides).map(Number).sort((a, b) => b - a)) {
      line(`first render ${count} ms`, await loads(browser.context, ...sides[count], count))
    }
    line(`click to update ms`, await clicks(browser.context, ...sides[COUNT], COUNT))
    const kib = (n) => (n / 1024).toFixed(1) + ' KiB'
    const a = await showcaseAssets(browser.context)
    console.log(`showcase main page: script ${kib(a.script)} in ${a.scripts} files (${kib(a.scriptGz)} gzipped), ` +
      `stylesheets ${kib(a.css)} in ${a.sheets} files`)
    if (BASELINE_REV) {
      const b = await showcaseAssets(browser.context, buildRevision(BASELINE_REV, dir))
      console.log(`  with the front end of ${BASELINE_REV}: script ${kib(b.script)} in ${b.scripts} files ` +
        `(${kib(b.scriptGz)} gzipped), stylesheets ${kib(b.css)} in ${b.sheets} files`)
      console.log(`  script ratio ${(a.script / b.script).toFixed(3)} (gzipped ${(a.scriptGz / b.scriptGz).toFixed(3)})`)
    }
  } finally {
    await browser.close()
    for (const stop of stops) await stop()
    rmSync(dir, { recursive: true, force: true })
  }
}

main().catch((err) => {
  console.log('bench_browser: error:', err && err.message ? err.message : err)
})
