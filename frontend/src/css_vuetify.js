// Vuetify's colour and utility classes (its reset and layers are in the
// first bundle, so the page looks the same before and after they come).
import 'vuetify/styles/colors'
import 'vuetify/styles/utilities'
