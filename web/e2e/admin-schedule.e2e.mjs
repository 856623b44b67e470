// Scheduled publishing from the editor: the owner (in Shanghai, the server in
// its own zone) schedules a post about a minute ahead in local time; it stays
// off the home page until then, and the publishing job switches it to
// published soon after.
import { join } from 'node:path'
import { admin, assert, createPost, journey, noOverflow, screenshotDir, until, DESKTOP, PHONE } from './lib.mjs'

const PASSWORD = 'e2e-owner-pass'
process.env.BLOG_ADMIN_USER = 'admin'
process.env.BLOG_ADMIN_PASS = PASSWORD
const ZONE = 'Asia/Shanghai'

// "YYYY-MM-DDTHH:MM" of an instant in the owner's zone (what datetime-local holds).
function localInput(ms) {
  const parts = Object.fromEntries(new Intl.DateTimeFormat('en-CA', {
    timeZone: ZONE, year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
  }).formatToParts(new Date(ms)).map((p) => [p.type, p.value]))
  return `${parts.year}-${parts.month}-${parts.day}T${parts.hour}:${parts.minute}`
}

async function homeTitles(page) {
  // The view shows its cached list first; the answer of the API replaces it.
  await page.waitForLoadState('networkidle')
  return page.$$eval('.post-card .title', (els) => els.map((e) => e.textContent.trim()))
}

await journey('admin: scheduled post appears after the scheduler runs', async ({ server, browser }) => {
  await createPost(server, { title: '已经发布的一篇', slug: 'already', content_md: '正文' })
  const page = await browser.page(DESKTOP)
  await page.goto(`${server.base}/admin/login?redirect=/admin/posts/new`)
  await page.fill('#login-user', 'admin')
  await page.fill('#login-pass', PASSWORD)
  await page.press('#login-pass', 'Enter')
  await page.waitForURL(`${server.base}/admin/posts/new`)
  assert.equal(await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone), ZONE)

  // A whole minute 30 to 90 seconds ahead (the input holds minutes).
  const due = Math.floor((Date.now() + 90_000) / 60_000) * 60_000
  await page.fill('#post-title-input', '定时发布的晨读')
  await page.fill('#post-body', '## 准时\n\n到点才出现。')
  await page.selectOption('#post-status', 'scheduled')
  // Without a time the schedule cannot be saved.
  await page.click('button:has-text("存草稿")')
  assert.equal(await page.textContent('[role=alert]'), '请选择定时发布的时间')
  await page.fill('#post-scheduled', localInput(due))
  await page.click('button:has-text("存草稿")')
  await page.waitForURL(/\/admin\/posts\/\d+\/edit$/)
  await until(page, () => document.querySelector('[role=status]')?.textContent === '已保存，将按时发布', undefined, { message: 'the scheduled note' })
  const id = Number(page.url().match(/posts\/(\d+)\/edit/)[1])

  // The server got the owner's local minute as the same instant in UTC.
  let post = await admin(server, 'GET', `/posts/${id}`)
  assert.equal(post.status, 'scheduled')
  assert.equal(Date.parse(post.scheduled_at), due, `scheduled_at ${post.scheduled_at} is ${new Date(due).toISOString()}`)
  assert.equal(post.published_at, null)
  // The editor shows it back in local time after a reload.
  await page.reload()
  await until(page, (v) => document.querySelector('#post-scheduled')?.value === v, localInput(due), { message: 'the local schedule time' })
  assert.equal(await page.inputValue('#post-status'), 'scheduled')

  // Listed under 定时 with its local time; not on the home page yet.
  await page.goto(`${server.base}/admin/posts?status=scheduled`)
  await page.waitForSelector('.admin-table .post-title:has-text("定时发布的晨读")')
  assert.match(await page.textContent('.admin-table tbody tr'), new RegExp(localInput(due).replace('T', ' ')))
  const home = await browser.context.newPage()
  await home.goto(server.base + '/')
  await home.waitForSelector('text=已经发布的一篇')
  assert.ok(Date.now() < due - 5000, 'the check ran before the due time')
  assert.ok(!(await homeTitles(home)).some((t) => t.includes('定时发布的晨读')), 'not on the home page before its time')
  assert.equal((await admin(server, 'GET', '/posts?status=published&page=1&page_size=10')).items.length, 1)

  // After the due time it appears on the home page (reloaded until it does)…
  const deadline = due + 100_000
  for (;;) {
    await home.reload()
    await home.waitForSelector('text=已经发布的一篇')
    if ((await homeTitles(home)).some((t) => t.includes('定时发布的晨读'))) break
    if (Date.now() > deadline) throw new Error('the scheduled post did not appear on the home page')
    await home.waitForTimeout(2000)
  }
  assert.ok(Date.now() >= due, 'not before its time')

  // …and the job switched it to published, with its publication time.
  for (;;) {
    post = await admin(server, 'GET', `/posts/${id}`)
    if (post.status === 'published') break
    if (Date.now() > deadline) throw new Error(`the scheduler did not publish the post (status ${post.status})`)
    await home.waitForTimeout(1000)
  }
  assert.ok(Date.parse(post.published_at) >= due, `published_at ${post.published_at} not before the due time`)
  await page.click('.tabs button:has-text("已发布")')
  await page.waitForSelector('.admin-table .post-title:has-text("定时发布的晨读")')
  await page.click('.tabs button:has-text("定时")')
  await page.waitForSelector('.empty-row')

  // On a phone, at the end of a long text, saving is still in reach and uncovered.
  const phone = await browser.context.newPage()
  await phone.setViewportSize(PHONE)
  await phone.goto(`${server.base}/admin/posts/${id}/edit`)
  await phone.waitForSelector('.preview .prose h2')
  await phone.fill('#post-body', Array.from({ length: 60 }, (_, i) => `第 ${i + 1} 段，写在路上。`).join('\n\n'))
  await phone.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight))
  await noOverflow(phone, 'the editor')
  for (const label of ['存草稿', '发布']) {
    const hit = await phone.evaluate((text) => {
      const b = [...document.querySelectorAll('.admin-head button')].find((x) => x.textContent.trim() === text)
      const r = b.getBoundingClientRect()
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
      return r.top >= 0 && r.bottom <= innerHeight && (top === b || b.contains(top))
    }, label)
    assert.ok(hit, `"${label}" visible and clickable at the end of the text on a phone`)
  }
  await phone.screenshot({ path: join(screenshotDir, 'admin-editor-end-360.png') }) // the screen as seen, not the whole page

  // The excerpt the server derived is not frozen by the editor: it follows the new text.
  assert.equal(await phone.inputValue('#post-excerpt'), '')
  assert.match(await phone.getAttribute('#post-excerpt', 'placeholder'), /准时/)
  await phone.click('.admin-head button:has-text("存草稿")')
  await until(phone, () => document.querySelector('[role=status]')?.textContent === '已保存', undefined, { message: 'saved on the phone' })
  post = await admin(server, 'GET', `/posts/${id}`)
  assert.match(post.excerpt, /^第 1 段/)
  assert.equal(post.status, 'published')
  assert.match(await phone.getAttribute('#post-excerpt', 'placeholder'), /第 1 段/)
}, { cron: '@every 5s', timezoneId: ZONE })
