// Pages: the one shown follows the address bar, so reload and back work.
import { wire, currentPage, loadedPages, pathFromPage, pageFromPath } from './runtime.js'

function announce(name, reload) {
  if (reload || !loadedPages.has(name)) {
    loadedPages.add(name)
    wire.page('pageLoaded', name)
  }
  wire.page('activate', name)
}

export function openPage(name, { title, reload = false, push = true } = {}) {
  let page = String(name).replace(/^\/+|\/+$/g, '')
  if (page.endsWith('.py')) page = page.slice(0, -3)
  if (page === '') page = 'main'
  if (title) document.title = String(title)
  if (push) {
    const path = pathFromPage(page)
    const state = { page, title: document.title }
    if (location.pathname !== path) history.pushState(state, '', path)
    else history.replaceState(state, '', path)
  }
  currentPage.value = page
  window.scrollTo(0, 0)
  announce(page, reload)
}

export function startPages() {
  history.replaceState({ page: currentPage.value, title: document.title }, '', location.pathname + location.search)
  window.addEventListener('popstate', (ev) => {
    const title = ev.state && typeof ev.state.title === 'string' ? ev.state.title : ''
    openPage(pageFromPath(location.pathname), { push: false, title })
  })
  announce(currentPage.value, false)
}
