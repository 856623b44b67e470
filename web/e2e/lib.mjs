// Shared helpers for the browser journeys: a real server in a temp dir, an admin
// token signed with the configured secret, seeding through the admin API, and
// headless Debian chromium driven by playwright-core.
import { spawn } from 'node:child_process'
import { createHmac, randomBytes } from 'node:crypto'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs'
import { createServer } from 'node:net'
import { gzipSync } from 'node:zlib'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import assert from 'node:assert/strict'
import { chromium } from 'playwright-core'

export { assert }

const here = dirname(fileURLToPath(import.meta.url))
export const repoRoot = resolve(here, '..', '..')
export const screenshotDir = join(repoRoot, 'build', 'screenshots')
const binary = process.env.FABLOR_BINARY || join(repoRoot, 'build', 'fablor')
const chromiumPath = process.env.FABLOR_CHROMIUM || '/usr/bin/chromium'

export const DESKTOP = { width: 1280, height: 800 }
export const PHONE = { width: 360, height: 740 }

function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer()
    srv.unref()
    srv.on('error', fail)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => ok(port))
    })
  })
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// ---------------------------------------------------------------- server
export async function startServer({ config = '' } = {}) {
  if (!existsSync(binary)) throw new Error(`server binary not found: ${binary} (build it, or set FABLOR_BINARY)`)
  const dir = mkdtempSync(join(tmpdir(), 'fablor-e2e-'))
  const port = await freePort()
  const secret = randomBytes(32).toString('hex')
  mkdirSync(join(dir, 'config'), { recursive: true })
  writeFileSync(join(dir, 'config', 'config.yaml'), [
    'server:',
    `  port: ${port}`,
    '  mode: release',
    'database:',
    '  driver: sqlite',
    `  dsn: ${join(dir, 'data', 'blog.db')}`,
    'jwt:',
    `  secret: "${secret}"`,
    'upload:',
    `  dir: ${join(dir, 'uploads')}`,
    'cron:',
    '  enabled: false',
    'log:',
    '  level: warn',
    config,
  ].join('\n') + '\n')
  mkdirSync(join(dir, 'data'), { recursive: true })
  const proc = spawn(binary, [], { cwd: dir, env: { ...process.env, BLOG_HOME: dir }, stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  proc.stdout.on('data', (d) => { output += d })
  proc.stderr.on('data', (d) => { output += d })
  let exited = null
  proc.on('exit', (code, sig) => { exited = { code, sig } })

  const base = `http://127.0.0.1:${port}`
  const deadline = Date.now() + 30000
  for (;;) {
    if (exited) throw new Error(`server exited (${JSON.stringify(exited)}):\n${output}`)
    try {
      const r = await fetch(`${base}/api/v1/health`)
      if (r.ok) break
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error(`server did not answer /api/v1/health:\n${output}`)
    await sleep(100)
  }

  const server = {
    dir, port, base, secret,
    output: () => output,
    token: () => signAccessToken(secret, 1),
    async stop() {
      if (!exited) {
        proc.kill('SIGTERM')
        for (let i = 0; i < 100 && !exited; i++) await sleep(50)
        if (!exited) proc.kill('SIGKILL')
      }
      rmSync(dir, { recursive: true, force: true })
    },
  }
  return server
}

// An access token exactly as the server issues them: HS256 over the configured secret.
export function signAccessToken(secret, adminId, ttlSeconds = 3600) {
  const b64 = (v) => Buffer.from(typeof v === 'string' ? v : JSON.stringify(v)).toString('base64url')
  const now = Math.floor(Date.now() / 1000)
  const header = b64({ alg: 'HS256', typ: 'JWT' })
  const payload = b64({
    sub: adminId, typ: 'access', iss: 'fablor', aud: ['fablor-admin'],
    exp: now + ttlSeconds, iat: now, jti: randomBytes(16).toString('hex'),
  })
  const sig = createHmac('sha256', secret).update(`${header}.${payload}`).digest('base64url')
  return `${header}.${payload}.${sig}`
}

// ---------------------------------------------------------------- API
export async function api(server, method, path, body, { admin = false } = {}) {
  const headers = {}
  if (body !== undefined) headers['Content-Type'] = 'application/json'
  if (admin) headers.Authorization = `Bearer ${server.token()}`
  const res = await fetch(`${server.base}/api/v1${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
  let json = null
  try { json = await res.json() } catch { /* not JSON */ }
  return { status: res.status, body: json }
}

export async function admin(server, method, path, body) {
  const r = await api(server, method, `/admin${path}`, body, { admin: true })
  if (r.status >= 300 || !r.body || r.body.code !== 0) {
    throw new Error(`${method} /admin${path} answered ${r.status}: ${JSON.stringify(r.body)}`)
  }
  return r.body.data
}

export async function saveSettings(server, values) {
  const items = Object.entries(values).map(([key, v]) => ({
    key, value: JSON.stringify(v), group: 'site', is_public: key !== 'captcha_geetest_key',
  }))
  return admin(server, 'PUT', '/settings', { items })
}

export function createPost(server, fields) {
  return admin(server, 'POST', '/posts', {
    title: '无题', slug: '', excerpt: '', content_md: '', cover_url: '', category_id: null, series_id: null,
    series_order: null, tag_ids: [], status: 'published', is_top: false, is_original: true, source_name: '',
    source_url: '', allow_comment: true, scheduled_at: null, published_at: null, ...fields,
  })
}

// Whether a public route has a handler on this server yet.
export async function hasRoute(server, method, path, body) {
  const r = await api(server, method, path, body)
  return !(r.status === 404 && r.body && r.body.message === '接口不存在')
}

// ---------------------------------------------------------------- browser
export async function openBrowser({ bypassCSP = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'fablor-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: DESKTOP,
    locale: 'zh-CN',
    bypassCSP,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  })
  const problems = []
  const outside = []
  const watch = (page) => {
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`))
    page.on('console', (m) => {
      if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) problems.push(`console: ${m.text()}`)
    })
    page.on('dialog', (d) => { problems.push(`dialog: ${d.message()}`); d.dismiss().catch(() => {}) })
    page.on('request', (r) => {
      const u = new URL(r.url())
      if ((u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '127.0.0.1' && u.hostname !== 'localhost') outside.push(r.url())
    })
  }
  context.on('page', watch)
  for (const p of context.pages()) watch(p)
  return {
    context,
    problems,
    outside,
    async page(viewport = DESKTOP) {
      const p = context.pages().find((x) => x.url() === 'about:blank') ?? (await context.newPage())
      await p.setViewportSize(viewport)
      return p
    },
    async close() {
      await context.close().catch(() => {})
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

export async function shot(page, name) {
  mkdirSync(screenshotDir, { recursive: true })
  const file = join(screenshotDir, `${name}.png`)
  await page.screenshot({ path: file, fullPage: true })
  return file
}

// Both widths (and dark mode on the phone) for a path.
export async function shootBoth(browser, base, path, name, ready) {
  for (const [vp, suffix] of [[DESKTOP, 'desktop'], [PHONE, '360']]) {
    const p = await browser.context.newPage()
    await p.setViewportSize(vp)
    await p.goto(base + path)
    await ready(p)
    await p.evaluate(() => document.fonts && document.fonts.ready)
    await shot(p, `${name}-${suffix}`)
    await p.close()
  }
}

// Polls a function in the page until it returns a truthy value (generously:
// a login's bcrypt runs at low priority and waits while the browser is busy). (The page's
// security policy forbids eval, which page.waitForFunction needs.)
export async function until(page, fn, arg, { timeout = 30000, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout
  let last
  for (;;) {
    last = await page.evaluate(fn, arg)
    if (last) return last
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${message} (last: ${JSON.stringify(last)})`)
    await sleep(50)
  }
}

// The scripts and style sheets a page load fetches, with their gzip sizes.
export async function measureLoad(page, url, ready) {
  const seen = []
  const onResponse = async (r) => {
    const type = r.request().resourceType()
    if (type !== 'script' && type !== 'stylesheet') return
    seen.push(r.body().then((b) => ({ url: r.url(), type, raw: b.length, gzip: gzipSync(b, { level: 9 }).length })).catch(() => null))
  }
  page.on('response', onResponse)
  await page.goto(url)
  await ready(page)
  await page.waitForLoadState('networkidle')
  page.off('response', onResponse)
  const files = (await Promise.all(seen)).filter(Boolean)
  const sum = (t, k) => files.filter((f) => f.type === t).reduce((n, f) => n + f[k], 0)
  return { files, js: { raw: sum('script', 'raw'), gzip: sum('script', 'gzip') }, css: { raw: sum('stylesheet', 'raw'), gzip: sum('stylesheet', 'gzip') } }
}

export function kb(n) {
  return `${(n / 1024).toFixed(1)} KB`
}

// Runs one journey: server, browser, cleanup, exit code.
export async function journey(name, fn, { config = '', bypassCSP = false } = {}) {
  const started = Date.now()
  let server = null
  let browser = null
  let failed = false
  try {
    server = await startServer({ config })
    browser = await openBrowser({ bypassCSP })
    await fn({ server, browser })
    if (browser.problems.length) throw new Error(`the page reported problems:\n  ${browser.problems.join('\n  ')}`)
    if (browser.outside.length) throw new Error(`requests left the machine:\n  ${browser.outside.join('\n  ')}`)
    console.log(`ok   ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`)
  } catch (e) {
    failed = true
    console.error(`FAIL ${name}: ${e && e.stack ? e.stack : e}`)
    if (server) console.error(`--- server output (last lines)\n${server.output().split('\n').slice(-20).join('\n')}`)
  } finally {
    if (browser) await browser.close()
    if (server) await server.stop()
  }
  process.exit(failed ? 1 : 0)
}
