// server_command frames: one function per command name. `commandNeeds`
// names the chunks a command needs (Element Plus' notification or toast,
// the sanitiser); its frame waits for them.
import { records, display, instances } from './store.js'
import { defineChunk, scanText } from './libs.js'
import { compileScript } from './nodes.js'
import { postToFrame } from './kinds.js'
import { reportError } from './runtime.js'
import { openPage } from './pages.js'
import { withMedia } from './medialoader.js'

let DOMPurify = null
defineChunk('purify', () => import('dompurify').then((m) => { DOMPurify = m.default }))

export function commandNeeds(func, data, add) {
  const d = data && typeof data === 'object' ? data : {}
  if (func === 'notify') {
    add('el:notification')
    if (d.dangerouslyUseHTMLString === true) add('purify')
  } else if (func === 'message') {
    add('el:message')
    if (d.dangerously_use_html_string === true || d.dangerouslyUseHTMLString === true) add('purify')
  } else if (func === 'experimental_js') {
    scanText(d.jscode, add)
  } else if (func === 'call_method') {
    scanText(d.script, add)
  }
}

const camel = (k) => k.replace(/_([a-z])/g, (_, c) => c.toUpperCase())
const obj = (d) => (d && typeof d === 'object' && !Array.isArray(d) ? d : {})

function notify(d) {
  d = obj(d)
  const html = d.dangerouslyUseHTMLString === true
  const msg = d.msg === undefined || d.msg === null ? '' : String(d.msg)
  window.ElNotification({
    title: d.title === undefined || d.title === null ? '' : String(d.title),
    message: html ? DOMPurify.sanitize(msg) : msg,
    type: d.type || undefined,
    duration: typeof d.duration === 'number' ? d.duration : 4500,
    position: d.position || 'top-right',
    dangerouslyUseHTMLString: html,
    customClass: 'qd-notify',
  })
}

function message(d) {
  d = obj(d)
  const opts = {}
  for (const [k, v] of Object.entries(d)) {
    // the text and its HTML switch are set below; the repeat count is the toast's own
    if (k === 'msg' || k === 'repeat_num' || k === 'dangerously_use_html_string') continue
    opts[camel(k)] = v
  }
  const html = d.dangerously_use_html_string === true || d.dangerouslyUseHTMLString === true
  const msg = d.msg === undefined || d.msg === null ? '' : String(d.msg)
  opts.dangerouslyUseHTMLString = html
  opts.message = html ? DOMPurify.sanitize(msg) : msg
  if (!opts.type) delete opts.type
  window.ElMessage(opts)
}

function experimentalJs(d) {
  const code = obj(d).jscode
  if (typeof code !== 'string') return
  // The application's own script, run in the page's global scope.
  ;(0, eval)(code)
}

function batchProcess(d) {
  d = obj(d)
  for (const id of Array.isArray(d.show) ? d.show : []) display[String(id)] = 'block'
  for (const id of Array.isArray(d.hide) ? d.hide : []) display[String(id)] = 'none'
}

function debug(d) {
  window.__quendal_debug = d
  console.log('[quendal] debug', d)
}

function systemApi(d) {
  d = obj(d)
  const later = (fn) => {
    const delay = Number(d.delay) || 0
    if (delay > 0) setTimeout(fn, delay * 1000)
    else fn()
  }
  switch (d.apiname) {
    case 'reload':
      later(() => location.reload())
      break
    case 'back':
      later(() => history.back())
      break
    case 'forward':
      later(() => history.forward())
      break
    case 'title':
    case 'set_title':
      document.title = String(d.title ?? d.value ?? '')
      break
    case 'scroll_to_top':
      window.scrollTo({ top: 0, behavior: 'smooth' })
      break
    case 'copy':
    case 'clipboard':
      if (navigator.clipboard) navigator.clipboard.writeText(String(d.text ?? d.value ?? '')).catch(() => {})
      break
    default:
      console.warn('[quendal] unknown system_api', d.apiname)
  }
}

function callMethod(d) {
  d = obj(d)
  const cid = String(d.cid)
  const method = d.method ?? d.action
  const inst = instances.get(cid)
  if (method === 'eval_js') {
    const args = obj(d.args)
    const names = Object.keys(args).filter((k) => /^[A-Za-z_$][\w$]*$/.test(k))
    const rec = records.get(cid)
    const data = rec ? (rec.type === 'vuetify' ? rec.content.options.data : rec.content.data) : undefined
    const fn = compileScript(['inner_refs', 'data', ...names], String(d.script ?? ''))
    return fn.apply(inst ? inst.proxy : undefined, [inst ? inst.refs : {}, data, ...names.map((k) => args[k])])
  }
  if (!inst) {
    console.warn('[quendal] call_method for an unknown component', cid)
    return
  }
  if (inst.callMethod) return inst.callMethod(method, d)
  const target = inst.proxy
  if (target && typeof target[method] === 'function') {
    const args = d.args === undefined ? [] : Array.isArray(d.args) ? d.args : [d.args]
    return target[method](...args)
  }
  console.warn('[quendal] component', cid, 'has no method', method)
}

function postMessage(d) {
  d = obj(d)
  if (!postToFrame(d.componentId, d)) console.warn('[quendal] postMessage for an unknown plug-in', d.componentId)
}

function openpage(d) {
  d = obj(d)
  if (typeof d.pagename !== 'string') return
  // the server reloads for any value equal to true, the number 1 as well
  openPage(d.pagename, { title: d.pagetitle, reload: d.reload === true || d.reload === 1 })
}

export const commands = {
  openpage,
  notify,
  message,
  experimental_js: experimentalJs,
  postMessage,
  batch_process: batchProcess,
  debug,
  system_api: systemApi,
  call_method: callMethod,
  audio_metadata: (d) => withMedia((m) => m.audioMetadata(d)),
}

export function runCommand(func, data) {
  const fn = commands[func]
  if (!fn) {
    console.warn('[quendal] unknown command', func)
    return
  }
  try {
    fn(data)
  } catch (err) {
    reportError('command ' + func, err)
  }
}
