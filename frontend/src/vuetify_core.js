// Vuetify's core: the framework (theme, defaults, display, locale), its
// styles, its icon font, and the application and layout roots. Components
// and directives come as chunks of their own (libs.js).
import './css_vuetify.js'
import './css_mdi.js'

export { createVuetify } from 'vuetify'
export { VApp } from 'vuetify/components/VApp'
export { VLayout } from 'vuetify/components/VLayout'
