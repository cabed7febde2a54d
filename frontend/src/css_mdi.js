// The Material Design icon font (Vuetify's icons, "mdi-" classes).
import '@mdi/font/css/materialdesignicons.css'
