// Splitting the text of a single-file component into its blocks.
export function parseSfc(text) {
  const open = text.search(/<template(\s[^>]*)?>/)
  let template = ''
  if (open >= 0) {
    const start = text.indexOf('>', open) + 1
    const end = text.lastIndexOf('</template>')
    template = end > start ? text.slice(start, end) : ''
  }
  const scriptMatch = text.match(/<script(\s[^>]*)?>([\s\S]*?)<\/script>/)
  const styles = [...text.matchAll(/<style(\s[^>]*)?>([\s\S]*?)<\/style>/g)].map((m) => m[2])
  let script = scriptMatch ? scriptMatch[2] : ''
  script = script.replace(/export\s+default\s+/, 'module.exports = ')
  return { template, script, styles }
}
