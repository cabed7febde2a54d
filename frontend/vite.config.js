import { defineConfig } from 'vite'
import { fileURLToPath } from 'node:url'
import { readFileSync, readdirSync, existsSync } from 'node:fs'
import path from 'node:path'

const NM = fileURLToPath(new URL('./node_modules', import.meta.url))
const EP = path.join(NM, 'element-plus', 'es', 'components')
const VU = path.join(NM, 'vuetify', 'lib')

// The names a template writes, as the libraries' lookup tables hold them:
// "ElButton", "el-button" and "elButton" all become "el-button".
export const kebab = (s) => s.replace(/-(\w)/g, (_, c) => c.toUpperCase()).replace(/\B([A-Z])/g, '-$1').toLowerCase()

// Element Plus: every component, directive and service under the folder
// (one chunk per folder, its styles with it).
let epTables = null
function elementPlus() {
  if (epTables) return epTables
  const text = readFileSync(path.join(EP, 'index.mjs'), 'utf8')
  const tags = {}
  const dirs = new Set()
  const styles = {} // folder -> the style folders of what it exports (el-collapse-item's are its own)
  for (const m of text.matchAll(/import \{([^}]*)\} from "\.\/([a-z0-9-]+)\/index\.mjs"/g)) {
    for (const name of m[1].split(',').map((s) => s.trim())) {
      if (!/^El[A-Z]/.test(name)) continue
      tags[kebab(name)] = m[2]
      dirs.add(m[2])
      const own = kebab(name).slice(3)
      for (const d of [m[2], own]) {
        if (existsSync(path.join(EP, d, 'style', 'css.mjs'))) (styles[m[2]] ||= new Set()).add(d)
      }
    }
  }
  const directives = { loading: 'loading', 'infinite-scroll': 'infinite-scroll', popover: 'popover' }
  const globals = { ElMessage: 'message', ElMessageBox: 'message-box', ElNotification: 'notification', ElLoading: 'loading' }
  for (const d of [...Object.values(directives), ...Object.values(globals)]) dirs.add(d)
  epTables = { tags, directives, globals, dirs: [...dirs].sort(), styles }
  return epTables
}

// Vuetify: one chunk per component folder and per directive.
function vuetify() {
  const tags = {}
  const dirs = []
  for (const dir of readdirSync(path.join(VU, 'components'))) {
    const index = path.join(VU, 'components', dir, 'index.js')
    if (!existsSync(index)) continue
    const names = [...readFileSync(index, 'utf8').matchAll(/export \{([^}]*)\}/g)]
      .flatMap((m) => m[1].split(',').map((s) => s.trim().split(/\s+as\s+/).pop()))
      .filter((n) => /^V[A-Z]/.test(n))
    if (!names.length) continue
    dirs.push(dir)
    for (const n of names) tags[kebab(n)] = dir
  }
  const directives = {}
  for (const m of readFileSync(path.join(VU, 'directives', 'index.js'), 'utf8').matchAll(/export \{ (\w+) \} from "\.\/([a-z-]+)\/index\.js"/g)) {
    directives[kebab(m[1])] = m[2]
  }
  return { tags, dirs, directives }
}

function icons() {
  const text = readFileSync(path.join(NM, '@element-plus', 'icons-vue', 'dist', 'index.js'), 'utf8')
  return [...new Set([...text.matchAll(/\w+_default as (\w+)/g)].map((m) => kebab(m[1])))].sort()
}

// `virtual:qd-libs`: the lookup tables and one loader per chunk. The loaders
// are static import() calls, so the build emits each as a hashed chunk under
// assets/ (with its CSS) and nothing is fetched before a page needs it.
function qdLibs() {
  const ID = 'virtual:qd-libs'
  return {
    name: 'qd-libs',
    resolveId(id) {
      if (id === ID) return '\0' + ID
      if (id.startsWith('qd-el:') || id === 'qd-icons-all') return '\0' + id
      return null
    },
    load(id) {
      if (id.startsWith('\0qd-el:')) {
        const dir = id.slice('\0qd-el:'.length)
        const styles = new Set(elementPlus().styles[dir] || [])
        if (existsSync(path.join(EP, dir, 'style', 'css.mjs'))) styles.add(dir)
        return [...styles].map((d) => `import 'element-plus/es/components/${d}/style/css.mjs'\n`).join('') +
          `export * from 'element-plus/es/components/${dir}/index.mjs'\n`
      }
      // The whole icon set as a module of its own: Element Plus' components
      // import the few icons they use from the package, which the build
      // then trims to those, instead of every chunk needing the whole set.
      if (id === '\0qd-icons-all') return readFileSync(path.join(NM, '@element-plus', 'icons-vue', 'dist', 'index.js'), 'utf8')
      if (id !== '\0' + ID) return null
      const ep = elementPlus()
      const vu = vuetify()
      const lines = [
        `export const elementTags = ${JSON.stringify(ep.tags)}`,
        `export const elementDirectives = ${JSON.stringify(ep.directives)}`,
        `export const elementGlobals = ${JSON.stringify(ep.globals)}`,
        `export const vuetifyTags = ${JSON.stringify(vu.tags)}`,
        `export const vuetifyDirectives = ${JSON.stringify(vu.directives)}`,
        `export const iconNames = ${JSON.stringify(icons())}`,
        'export const elementLoaders = {',
        ...ep.dirs.map((d) => `  ${JSON.stringify(d)}: () => import('qd-el:${d}'),`),
        '}',
        'export const vuetifyLoaders = {',
        ...vu.dirs.map((d) => `  ${JSON.stringify(d)}: () => import('vuetify/components/${d}'),`),
        '}',
        'export const vuetifyDirectiveLoaders = {',
        ...Object.values(vu.directives).map((d) => `  ${JSON.stringify(d)}: () => import('vuetify/directives/${d}'),`),
        '}',
      ]
      return lines.join('\n')
    },
  }
}

const SHARED_EP = new RegExp('[\\\\/]node_modules[\\\\/](' + [
  'element-plus[\\\\/]es[\\\\/](?!components[\\\\/])',
  'lodash-es', 'lodash-unified', '@vueuse', '@floating-ui', '@ctrl', '@sxzz', 'normalize-wheel-es',
  '@element-plus[\\\\/]icons-vue', 'memoize-one',
].join('|') + ')')

// Templates arrive from the server at run time, so the first bundle carries
// Vue's template compiler (the esm-bundler build with the compiler included).
// The libraries come as chunks (see src/libs.js).
export default defineConfig({
  base: '/static/',
  plugins: [qdLibs()],
  resolve: {
    alias: { vue: 'vue/dist/vue.esm-bundler.js' },
  },
  define: {
    __VUE_OPTIONS_API__: 'true',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  build: {
    outDir: fileURLToPath(new URL('../quendal/server/static', import.meta.url)),
    emptyOutDir: true,
    chunkSizeWarningLimit: 8000,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        // What every component of a library shares goes in one chunk, so a
        // page's first component costs a few requests, not dozens.
        // (Vue and the build's chunk loader are a group of their own, so
        // that the groups below, which take what their modules import with
        // them, leave those to the first load.)
        codeSplitting: {
          groups: [
            { name: 'vue', test: /[\\/]node_modules[\\/](@vue|vue)[\\/]|vite[\\/]preload-helper/, priority: 30 },
            { name: 'el-base', test: SHARED_EP, priority: 20 },
            { priority: 10, name: 'vuetify-base', test: /[\\/]node_modules[\\/]vuetify[\\/]lib[\\/](composables|util|framework|locale|iconsets|directives[\\/]ripple)/ },
          ],
        },
      },
    },
  },
})
