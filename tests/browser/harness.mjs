// Shared set-up of the browser tests: the real server on a free loopback
// port, Debian's Chromium driven by playwright-core, and a probe of which
// parts of the package are built (tests that need a missing part skip).
import { createRequire } from 'node:module'
import { before, after } from 'node:test'
import { spawn, execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync, mkdirSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
export const PYTHON = process.env.PYTHON || '/usr/bin/python3'
export const ARTIFACTS = path.join(ROOT, 'tests', 'artifacts')

// playwright-core is installed with the front end's packages.
const require = createRequire(path.join(ROOT, 'frontend', 'package.json'))

export function loadPlaywright() {
  try {
    return require('playwright-core')
  } catch {
    return null
  }
}

export function findChromium() {
  const named = process.env.CHROMIUM
  if (named) return existsSync(named) ? named : null
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      const found = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim()
      if (found) return found
    } catch {
      // not on PATH
    }
  }
  return null
}

// Which parts a test may rely on: the bundle, the server and named package attributes.
const PROBE = `
import json, sys, warnings
warnings.simplefilter("ignore")
out = {}
try:
    import quendal as qd
    from quendal.qd_core.main import optional_module
    out["server"] = optional_module("quendal.server.app") is not None
    out["vuetify"] = optional_module("quendal.qd_core.vuetify") is not None
    out["parlune"] = optional_module("quendal.parlune") is not None
    out["relaydesk"] = optional_module("quendal.qd_modules.relaydesk") is not None
    try:
        from quendal.qd_ui import is_placeholder
    except Exception:
        is_placeholder = lambda f: False
    for name in sys.argv[1:]:
        f = getattr(qd, name, None)
        out[name] = f is not None and not is_placeholder(f)
except Exception as exc:
    out["error"] = repr(exc)
print(json.dumps(out))
`

let probed = null
export function probe() {
  if (probed) return probed
  const names = ['notify', 'openpage', 'css', 'markdown', 'html', 'text', 'collapse',
    'slider', 'pickrows', 'switch', 'radio', 'input_number', 'rate', 'colorpicker', 'upload']
  try {
    const text = execFileSync(PYTHON, ['-c', PROBE, ...names], { cwd: ROOT, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] })
    probed = JSON.parse(text.trim().split('\n').pop())
  } catch (err) {
    probed = { error: String(err) }
  }
  probed.bundle = existsSync(path.join(ROOT, 'quendal', 'server', 'static', 'index.html'))
  probed.chromium = findChromium()
  probed.playwright = loadPlaywright() !== null
  return probed
}

// The reason to skip, or null when every named need is met.
export function missing(...needs) {
  const p = probe()
  const base = ['playwright', 'chromium', 'bundle', 'server']
  for (const need of [...base, ...needs]) if (!p[need]) return `not built yet: ${need}`
  return null
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer()
    srv.once('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

async function waitForHttp(url, proc, ms) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    if (proc.exitCode !== null) throw new Error('server exited with code ' + proc.exitCode)
    try {
      const r = await fetch(url)
      if (r.ok) return
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100))
  }
  throw new Error('server did not answer at ' + url)
}

// Starts `python3 -m quendal run APP --port N` and returns { url, log, stop }.
export async function startServer(app) {
  const port = await freePort()
  const log = []
  const proc = spawn(PYTHON, ['-m', 'quendal', 'run', app, '--host', '127.0.0.1', '--port', String(port)], {
    cwd: ROOT,
    env: { ...process.env, PYTHONUNBUFFERED: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  proc.stdout.on('data', (d) => log.push(String(d)))
  proc.stderr.on('data', (d) => log.push(String(d)))
  const url = `http://127.0.0.1:${port}`
  try {
    await waitForHttp(url + '/', proc, 20000)
  } catch (err) {
    proc.kill('SIGTERM')
    throw new Error(err.message + '\n' + log.join(''))
  }
  return {
    url,
    log,
    stop: () => new Promise((resolve) => {
      if (proc.exitCode !== null) return resolve()
      proc.once('exit', () => resolve())
      proc.kill('SIGTERM')
      setTimeout(() => proc.kill('SIGKILL'), 3000).unref()
    }),
  }
}

export async function launchBrowser() {
  const { chromium } = loadPlaywright()
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'qd-chromium-'))
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
  ]
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox')
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: findChromium(),
    headless: true,
    args,
    viewport: { width: 1280, height: 800 },
  })
  return {
    context,
    close: async () => {
      await context.close()
      rmSync(userDataDir, { recursive: true, force: true })
    },
  }
}

// A page with its console errors and uncaught exceptions collected.
export async function openPage(context, url) {
  const page = await context.newPage()
  const problems = []
  page.on('pageerror', (e) => problems.push('pageerror: ' + e.message))
  await page.goto(url)
  await page.waitForFunction(() => window.__quendal && window.__quendal.frames > 0, null, { timeout: 15000 })
  return { page, problems }
}

export function artifactPath(name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  return path.join(ARTIFACTS, name)
}

// The set-up every test file shares: the app served and a browser. `use` receives
// { server, browser } when both are up; `after` closes what was opened. Nothing starts when
// `why` gives a reason to skip.
export function serveApp(app, why, use) {
  let server = null
  let browser = null
  before(async () => {
    if (why) return
    server = await startServer(app)
    browser = await launchBrowser()
    await use({ server, browser })
  })
  after(async () => {
    if (browser) await browser.close()
    if (server) await server.stop()
  })
}

// The same, with one page opened at '/' that is ready once `ready` (a selector) is in the
// document: `use` receives { server, browser, page, problems }.
export function servePage(app, why, use, { ready = '#status' } = {}) {
  serveApp(app, why, async ({ server, browser }) => {
    const { page, problems } = await openPage(browser.context, server.url + '/')
    await page.waitForSelector(ready, { state: 'attached' })
    use({ server, browser, page, problems })
  })
}

// Waits until the page's #status line reads `text`.
export function statusIs(page, text, options = {}) {
  return page.waitForFunction((t) => document.querySelector('#status').textContent.trim() === t, text, options)
}
