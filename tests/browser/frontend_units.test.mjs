// The front end's pure parts, run in Node without a browser: frame parsing,
// what events carry, the data merge and the template rewrite.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import path from 'node:path'
import { ROOT } from './harness.mjs'

const SRC = path.join(ROOT, 'frontend', 'src')
const haveModules = existsSync(path.join(ROOT, 'frontend', 'node_modules', 'vue'))
const load = (name) => import(path.join(SRC, name))

test('frames with the bare words NaN, Infinity and -Infinity are read whole', async () => {
  const { parseFrame } = await load('wire.js')
  const cases = [
    ['{"a": NaN}', { a: NaN }],
    ['{"a": [Infinity, -Infinity, 1]}', { a: [Infinity, -Infinity, 1] }],
    ['{"s": "NaN and Infinity stay text", "n": NaN}', { s: 'NaN and Infinity stay text', n: NaN }],
    ['{"s": "quote \\" NaN", "x": -Infinity}', { s: 'quote " NaN', x: -Infinity }],
    ['{"k": {"deep": [NaN, {"e": Infinity}]}}', { k: { deep: [NaN, { e: Infinity }] } }],
    ['{"plain": 1}', { plain: 1 }],
  ]
  for (const [text, expected] of cases) assert.deepEqual(parseFrame(text), expected, text)
  for (const bad of ['not json', '{"a": NaNa}', '{"a": 1']) assert.throws(() => parseFrame(bad), SyntaxError, bad)
})

test('event values are reduced to what JSON can carry', async () => {
  const { toWire } = await load('wire.js')
  const cyclic = { name: 'x' }
  cyclic.self = cyclic
  assert.deepEqual(toWire(cyclic), { name: 'x', self: null })
  assert.deepEqual(toWire({ f: () => 1, u: undefined, n: NaN, i: -Infinity, d: new Date(0) }),
    { f: null, u: null, n: null, i: null, d: '1970-01-01T00:00:00.000Z' })
  assert.deepEqual(toWire([new Set([1, 2]), new Map([['a', 1]])]), [[1, 2], { a: 1 }])
  assert.equal(toWire(undefined), null)
  assert.equal(toWire('text'), 'text')
})

test('data merge: keys the server did not change keep the browser\'s edits', { skip: !haveModules && 'front-end packages not installed' }, async () => {
  const { mergeData } = await load('store.js')
  const target = { value: 'typed by the user', echo: '', gone: 1 }
  const seen = new Map([['value', '""'], ['echo', '""'], ['gone', '1']])
  // the server changes only `echo`, still sends its old `value` and drops `gone`
  mergeData(target, { value: '', echo: 'Hello' }, seen)
  assert.deepEqual(target, { value: 'typed by the user', echo: 'Hello' })
  // now the server changes `value` itself: it wins
  mergeData(target, { value: 'set by the server', echo: 'Hello' }, seen)
  assert.equal(target.value, 'set by the server')
  // a key the browser lost is restored from the server's copy
  delete target.echo
  mergeData(target, { value: 'set by the server', echo: 'Hello' }, seen)
  assert.equal(target.echo, 'Hello')
})

test('data merge: the server handing back what the browser sent never undoes newer typing', { skip: !haveModules && 'front-end packages not installed' }, async () => {
  const { mergeData, ECHO_MS } = await load('store.js')
  const now = 100000
  const old = now - ECHO_MS - 1
  // [the browser's text now, values it sent in order (with when, if long ago), what the server sends,
  //  text after, echoes left]
  const cases = [
    // an old keystroke's answer: the ones before it are settled, it stays (answered again, it is
    // still an echo)
    ['abc', ['b', 'a', 'ab', 'abc'], 'a', 'abc', ['a', 'ab', 'abc']],
    ['abc', ['a', 'ab', 'abc'], 'abc', 'abc', ['abc']], // the last one's
    ['a', ['a', 'ab', 'a'], 'a', 'a', ['a', 'ab', 'a']], // typed, then erased: the first 'a' is answered
    ['abc', ['a', 'ab', 'abc'], 'ABC', 'ABC', undefined], // the server's own value wins
    ['abc', [], 'x', 'x', undefined],
    // a value sent long ago and set again by the server (a reset) is no echo
    ['50', [['5', old], ['50', old]], '5', '5', undefined],
    ['50', [['5', old], '50'], '5', '5', undefined],
  ]
  for (const [local, sent, server, after, left] of cases) {
    const target = { value: local }
    const seen = new Map([['value', '""']])
    const entries = sent.map((v) => (Array.isArray(v) ? [JSON.stringify(v[0]), v[1]] : [JSON.stringify(v), now]))
    const echoes = new Map([['value', entries]])
    mergeData(target, { value: server }, seen, echoes, now)
    const label = JSON.stringify([local, sent, server])
    assert.equal(target.value, after, label)
    assert.deepEqual(echoes.get('value')?.map((e) => e[0]), left && left.map((v) => JSON.stringify(v)), label)
    assert.equal(seen.get('value'), JSON.stringify(server), label)
  }
})

test('data merge: what an event carried is what the server holds, so the app emptying it is shown', { skip: !haveModules && 'front-end packages not installed' }, async () => {
  const { applyComponents, noteSent, records } = await load('store.js')
  // steps: ['type', text] the user edits, ['send'] an event leaves with the data, ['push', value]
  // the server sends the record with that value
  const cases = [
    [[['type', 'abc'], ['send'], ['push', '']], ''], // a reset to the value held before
    [[['type', 'abc'], ['push', '']], 'abc'], // never sent: the server's unchanged value keeps the edit
    [[['type', 'abc'], ['send'], ['push', 'xyz']], 'xyz'],
    [[['type', 'abc'], ['send'], ['type', 'abcd'], ['push', 'abc']], 'abcd'], // the answer to the send
    // answers that all carry the value the server held when they left, one of them after a send
    [[['type', 'a'], ['send'], ['type', 'ab'], ['send'], ['push', 'a'], ['type', 'abc'], ['send'],
      ['push', 'a'], ['push', 'ab'], ['push', 'ab']], 'abc'],
    // the same text typed and emptied twice
    [[['type', 'abc'], ['send'], ['push', ''], ['type', 'abc'], ['send'], ['push', '']], ''],
    [[['type', 'abc'], ['send'], ['push', ''], ['type', 'x'], ['push', '']], 'x'],
  ]
  cases.forEach(([steps, shown], n) => {
    const id = 'sent-' + n
    const raw = (value) => ({ id, type: 'vuetify', content: { template: '<i></i>', options: { data: { value, other: 1 } } } })
    applyComponents([raw('')], false)
    const data = () => records.get(id).content.options.data
    for (const [what, text] of steps) {
      if (what === 'type') data().value = text
      else if (what === 'send') noteSent(id, { ...data() })
      else applyComponents([raw(text)], false)
    }
    assert.equal(data().value, shown, JSON.stringify(steps))
    assert.equal(data().other, 1)
  })
})

test('single-file component text splits into template, script and styles', async () => {
  const { parseSfc } = await load('sfc.js')
  const sfc = parseSfc(`<template><div><template v-if="a">x</template></div></template>
<script>export default { data() { return {} } }</script>
<style>.a{color:red}</style><style scoped>.b{}</style>`)
  assert.equal(sfc.template, '<div><template v-if="a">x</template></div>')
  assert.match(sfc.script, /^module\.exports = \{/)
  assert.deepEqual(sfc.styles, ['.a{color:red}', '.b{}'])
})

test('templates: a stored backslash before @ is dropped, mount points are added', { skip: !haveModules && 'front-end packages not installed' }, async () => {
  const { compileTemplate } = await load('template.js')
  const { hasContent, render } = compileTemplate(
    '<div><button \\@click="onserver(\'click\')">b</button><div data-content="true"></div>' +
    '<el-col v-for="c in data.cols" :id="c"></el-col><span id="fixed"></span><input id="skip">' +
    '<el-card @hook:mounted="invoke_js(\'_mounted\')"></el-card><iframe :onload="data.onload"></iframe></div>')
  assert.equal(hasContent, true)
  const code = render.toString()
  assert.match(code, /onClick: \$event => \(onserver\('click'\)\)/)
  // mount points render the records there as vnodes of the record's own render
  assert.match(code, /_resolveDynamicComponent\(qdKids\(\)\)/)
  assert.match(code, /_resolveDynamicComponent\(qdSlot\(\(c\)\)\)/) // inside the v-for, bound to its id
  assert.match(code, /_resolveDynamicComponent\(qdSlot\("fixed"\)\)/)
  assert.doesNotMatch(code, /qdSlot\("skip"\)/) // nothing mounts inside an input
  assert.match(code, /onVnodeMounted: \$event => \(invoke_js\('_mounted'\)\)/)
  assert.match(code, /"\^onload": data\.onload/) // set as the element's handler attribute
  assert.equal(compileTemplate('<p>{{ data.x }}</p>').hasContent, false)
  // a template that does not compile is refused with the compiler's message
  assert.throws(() => compileTemplate('<div><span v-if="">x</div'))
})

test('templates whose elements give their content to v-html or v-text compile, with no mount point inside', { skip: !haveModules && 'front-end packages not installed' }, async () => {
  const { compileTemplate } = await load('template.js')
  const cases = [
    ['<div id="x" v-html="data.h"></div>', false],
    ['<p id="y" v-text="data.t"></p>', false],
    ['<section><div data-content="true" v-html="data.h"></div><div data-content="true"></div></section>', true],
  ]
  for (const [text, hasContent] of cases) {
    const hit = compileTemplate(text)
    assert.equal(hit.hasContent, hasContent, text)
    if (!hasContent) assert.doesNotMatch(hit.render.toString(), /qdSlot|qdKids/, text)
  }
})

test('templates: the compiler names the components, directives and classes whose chunks a record waits for', { skip: !haveModules && 'front-end packages not installed' }, async () => {
  const { compileTemplate, setScanners } = await load('template.js')
  setScanners({
    keyOfName: (n) => 'n:' + n,
    keyOfDirective: (n) => 'd:' + n,
    scanText: () => {},
    scanClasses: (text, add) => add('c:' + text),
  })
  try {
    const cases = [
      ['<el-button>x</el-button>', ['n:el-button']],
      ['<div><ElCard/><v-btn/></div>', ['n:ElCard', 'n:v-btn']],
      ['<div><component is="el-tag"></component><p is="vue:el-text"></p></div>', ['n:el-tag', 'n:vue:el-text']],
      ['<div v-loading="data.busy" v-ripple></div>', ['d:loading', 'd:ripple']],
      ['<p class="pa-2 mx-1">x</p>', ['c:pa-2 mx-1']],
      // built-in components and directives need nothing; a bound `is` is resolved when it renders
      ['<div v-if="a" v-show="b"><transition><slot/></transition><component :is="data.icon"/></div>', []],
      // mount points added by the rewrite are not components to load
      ['<div id="x"><div data-content="true"></div></div>', []],
    ]
    for (const [text, keys] of cases) assert.deepEqual([...compileTemplate(text).needs].sort(), keys.sort(), text)
    assert.match(compileTemplate('<div><component :is="data.icon"/></div>').render.toString(), /qdIs\(data\.icon\)/)
  } finally {
    setScanners({ keyOfName: () => null, keyOfDirective: () => null, scanText: () => {}, scanClasses: () => {} })
  }
})
