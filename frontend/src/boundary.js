// Each record is a boundary: a record that cannot be drawn (its template
// throws, or the DOM refuses what it renders, such as an element named
// "<x>") shows an empty element of its own, logs the error once with its
// id, and takes nothing else down. Its parent, its siblings and the records
// made after it render and update as before. The server's next update of the
// record gives it another try.
//
// A throw while a component is patched is not one of the errors Vue hands to
// its handlers: it unwinds the patch of whatever component mounted the
// record, the page itself for a root record, and leaves that half done, so
// no later record of the tab would show. The record's own update therefore
// runs guarded, and what its descendants' updates throw reaches it through
// onErrorCaptured.
import {
  getCurrentInstance, onErrorCaptured, shallowRef, h, render as renderRoot, createCommentVNode, Fragment,
} from 'vue'
import { reportError } from './runtime.js'

const guards = new WeakMap() // component instance -> guard of the record it renders

// The errors after which what a component shows cannot be trusted: its
// render or its update failed (Vue's error codes 1 and 15; the production
// build names them by a link ending in the code). Errors of setup, event
// handlers, watchers and hooks leave the record as it is.
const DRAWING = /(?:#runtime-(?:1|15)|^render function|^component update)$/

function guardOf(instance) {
  for (let i = instance; i; i = i.parent) {
    const g = guards.get(i)
    if (g) return g
  }
  return null
}

function makeGuard(rec) {
  const g = {
    rec,
    err: null,
    at: -1, // the record's version when it failed
    tick: shallowRef(0),
    logged: new Set(),
    dead: false,
    // `redraw`: the record's own render effect is not running, so it is
    // asked to draw again
    fail(err, redraw) {
      if (!g.err) {
        g.err = err
        g.at = rec.version
      }
      const text = String(err && err.message ? err.message : err)
      if (!g.logged.has(text)) {
        g.logged.add(text)
        reportError('record ' + rec.id + ' cannot be shown', err)
      }
      if (redraw) g.tick.value++
    },
  }
  return g
}

function failedVNode(g) {
  return h('div', { id: g.rec.id, key: '__qd_failed', class: 'qd-c qd-render-failed', 'data-kind': g.rec.type })
}

function guardedRender(render) {
  const wrapped = function (...args) {
    const g = guards.get(getCurrentInstance())
    if (!g) return render.apply(this, args)
    void g.tick.value
    if (g.err) {
      if (g.rec.version === g.at) return failedVNode(g)
      g.err = null
    }
    try {
      return render.apply(this, args)
    } catch (err) {
      g.fail(err, false)
      return failedVNode(g)
    }
  }
  wrapped._rc = render._rc // a runtime-compiled render reads names through `with`
  return wrapped
}

// The trees of a failed mount or update hold components that are in no page
// any more, some of them half patched. Vue's own unmount is tried first (it
// also takes back what they teleported); what it leaves is stopped here, so
// none of them renders or listens again.
function collect(node, out, seen) {
  if (!node || typeof node !== 'object') return
  if (Array.isArray(node)) {
    for (const n of node) collect(n, out, seen)
    return
  }
  const c = node.component
  if (c && !seen.has(c)) {
    seen.add(c)
    out.push(c)
    collect(c.subTree, out, seen)
  }
  if (Array.isArray(node.children)) collect(node.children, out, seen)
}

function discard(trees) {
  Promise.resolve().then(() => {
    const out = []
    const seen = new Set()
    for (const t of trees) collect(t, out, seen)
    const first = trees[0]
    if (first) {
      const box = document.createElement('div')
      try {
        if (first.el && first.el.nodeType === 1 && !first.el.parentNode) box.appendChild(first.el)
        box._vnode = first
        renderRoot(null, box)
      } catch {
        // half-patched: stopped below
      }
    }
    for (const c of out.reverse()) {
      if (c.isUnmounted) continue
      try {
        if (c.bum) c.bum.forEach((f) => f())
        c.scope.stop()
        if (c.job) c.job.flags |= 8 // disposed: the scheduler skips it
        if (c.um) c.um.forEach((f) => f())
      } catch {
        // nothing more to do for it
      }
      c.isUnmounted = true
    }
  })
}

// Takes the DOM of a half-patched tree out of the page, leaving in its place
// a comment that the next patch replaces by the empty element.
function swapOut(instance) {
  const tree = instance.subTree
  const el = tree && tree.el
  if (!el || !el.parentNode) return
  const mark = document.createComment('')
  el.parentNode.insertBefore(mark, el)
  if (tree.type === Fragment && tree.anchor) {
    for (let n = el; n; ) {
      const next = n.nextSibling
      n.remove()
      if (n === tree.anchor) break
      n = next
    }
  } else {
    el.remove()
  }
  const stub = createCommentVNode('')
  stub.el = mark
  instance.subTree = stub
}

// Runs the record's render effect guarded: Vue assigns the effect to the
// instance right before its first run, and this setter wraps it there. On a
// throw the record is drawn again, as the empty element, in the place of the
// failed mount or of the half-patched tree.
function guardEffect(instance, g) {
  Object.defineProperty(instance, 'effect', {
    configurable: true,
    enumerable: true,
    get: () => null,
    set(effect) {
      Object.defineProperty(instance, 'effect', { configurable: true, enumerable: true, writable: true, value: effect })
      const update = effect.fn
      effect.fn = () => {
        if (g.dead) return undefined
        const mounting = !instance.isMounted
        const before = instance.subTree
        try {
          return update()
        } catch (err) {
          g.fail(err, false)
        }
        const failed = instance.subTree
        if (!mounting) swapOut(instance)
        try {
          update()
        } catch (again) {
          g.dead = true // nothing is drawn for it any more
          reportError('record ' + g.rec.id + ' cannot be cleared', again)
          return undefined
        }
        discard(mounting ? [failed] : [failed, before])
        return undefined
      }
    },
  })
}

// The component of a kind, made a boundary: its setup installs the guard,
// its render (a `render` option or what setup returns) yields the empty
// element while the record is failed.
export function recordBoundary(component) {
  if (!component || typeof component !== 'object' || component.__qdBoundary) return component
  const setup = component.setup
  const out = {
    ...component,
    __qdBoundary: true,
    setup(props, ctx) {
      const instance = getCurrentInstance()
      const g = makeGuard(props.rec)
      guards.set(instance, g)
      onErrorCaptured((err, vm, info) => {
        if (!DRAWING.test(String(info))) return undefined
        const owner = guardOf(vm && vm.$)
        if (!owner) return undefined
        owner.fail(err, true)
        return false
      })
      const result = setup ? setup(props, ctx) : undefined
      guardEffect(instance, g)
      return typeof result === 'function' ? guardedRender(result) : result
    },
  }
  if (typeof component.render === 'function') out.render = guardedRender(component.render)
  return out
}
