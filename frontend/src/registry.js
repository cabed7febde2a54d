// Component kinds by name, filled in main.js.
export const kinds = {}
