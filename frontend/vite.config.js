import { defineConfig } from 'vite'
import { fileURLToPath } from 'node:url'

// Templates arrive from the server at run time, so the bundle carries Vue's
// template compiler (the esm-bundler build with the compiler included).
export default defineConfig({
  base: '/static/',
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
  },
})
