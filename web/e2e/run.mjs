// Runs every web/e2e/*.e2e.mjs one after another (each starts its own server and
// browser); exits non-zero when any fails. Journeys in pending/ are not run.
import { spawnSync } from 'node:child_process'
import { readdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const only = process.argv.slice(2)
const files = readdirSync(here).filter((f) => f.endsWith('.e2e.mjs')).sort()
  .filter((f) => !only.length || only.some((o) => f.includes(o)))
let failed = 0
for (const f of files) {
  const r = spawnSync(process.execPath, [join(here, f)], { stdio: 'inherit', timeout: 180000 })
  if (r.status !== 0) {
    failed++
    if (r.error) console.error(`FAIL ${f}: ${r.error.message}`)
  }
}
console.log(`browser journeys: ${files.length - failed} passed, ${failed} failed (screenshots in build/screenshots/)`)
process.exit(failed ? 1 : 0)
