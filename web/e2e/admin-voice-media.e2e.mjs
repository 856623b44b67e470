// The owner answers visitors: guestbook messages waiting for review are shown,
// hidden and deleted; friend applications are approved (the link appears on
// the public friends page) or rejected; links are added, edited and removed.
// The media library: several files at once (a bad one reported by name), a
// copied link that works, a deleted file gone from the site.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { acceptDialogs, api, assert, journey, noOverflow, saveSettings, shot, signIn, until, DESKTOP, PHONE, repoRoot } from './lib.mjs'

const PASSWORD = 'e2e-owner-pass'
process.env.BLOG_ADMIN_USER = 'admin'
process.env.BLOG_ADMIN_PASS = PASSWORD

// Reloads a public page until `fn` holds there (views show their cached copy first).
async function publicUntil(p, url, fn, message) {
  const deadline = Date.now() + 30000
  for (;;) {
    await p.goto(url)
    await p.waitForLoadState('networkidle')
    if (await p.evaluate(fn)) return
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${message}`)
    await p.waitForTimeout(300)
  }
}
// Whether the admin guestbook item with this text carries this status tag (runs in the page).
const hasStatus = ([text, status]) => [...document.querySelectorAll('.item')].find((i) => i.querySelector('.content')?.textContent === text)?.querySelector('.status')?.textContent === status
const entryTexts = () => [...document.querySelectorAll('.entry .content')].map((e) => e.textContent).join('|')
const friendNames = () => [...document.querySelectorAll('.friend .name')].map((e) => e.textContent).join('|')

await journey('admin: guestbook, friends and media', async ({ server, browser }) => {
  await saveSettings(server, { guestbook_need_review: true })
  for (const content of ['第一条留言', '第二条留言']) {
    const r = await api(server, 'POST', '/guestbook', { nickname: '访客', website: '', content, honeypot: '' })
    assert.equal(r.status, 200, JSON.stringify(r.body))
  }
  for (const [name, url] of [['山那边', 'https://far.example.invalid'], ['广告站', 'https://ads.example.invalid']]) {
    const r = await api(server, 'POST', '/friends/apply', { name, url, avatar: '', description: `${name}的小站` })
    assert.equal(r.status, 200, JSON.stringify(r.body))
  }

  const page = await browser.page(DESKTOP)
  const dialogs = acceptDialogs(page)
  await signIn(page, server.base, PASSWORD)
  await until(page, () => document.querySelector('.nav-item[href="/admin/friends"] .badge')?.textContent === '2', undefined, { message: 'two applications in the badge' })
  const pub = await browser.context.newPage()

  // ---- guestbook: both wait; one shown, hidden again, the other deleted.
  await page.click('.admin-nav >> text=留言')
  const item = (text) => `.item:has(.content:text-is("${text}"))`
  await page.waitForSelector(item('第二条留言'))
  assert.equal(await page.textContent(`${item('第一条留言')} .status`), '待审核')
  await page.click(`${item('第一条留言')} button:has-text("显示")`)
  await until(page, hasStatus, ['第一条留言', '显示中'], { message: 'shown' })
  await publicUntil(pub, `${server.base}/guestbook`, () => document.querySelector('.entry .content')?.textContent === '第一条留言', 'the shown message')
  assert.equal(await pub.evaluate(entryTexts), '第一条留言', 'only the shown message is public')
  await page.click(`${item('第一条留言')} button:has-text("隐藏")`)
  await until(page, hasStatus, ['第一条留言', '待审核'], { message: 'hidden again' })
  await publicUntil(pub, `${server.base}/guestbook`, () => !document.querySelector('.entry'), 'the hidden message to leave')
  await page.click(`${item('第二条留言')} button:has-text("删除")`)
  await until(page, () => document.querySelectorAll('.item').length === 1)
  await page.reload()
  await page.waitForSelector(item('第一条留言'))
  assert.equal(await page.$$eval('.item', (els) => els.length), 1, 'the deleted message stays deleted')

  // ---- friends: approve one application, reject the other.
  await page.click('.admin-nav >> text=友链')
  const app = (name) => `.panel:has(h2:text-is("友链申请")) li:has-text("${name}")`
  await page.waitForSelector(app('广告站'))
  await page.click(`${app('山那边')} button:has-text("通过")`)
  await page.waitForSelector('.panel:has(h2:text-is("友情链接")) li a:text-is("山那边")')
  await until(page, () => document.querySelector('.nav-item[href="/admin/friends"] .badge')?.textContent === '1', undefined, { message: 'the badge counting down' })
  await page.click(`${app('广告站')} button:has-text("拒绝")`)
  await page.waitForSelector('text=没有待审核的申请')
  await until(page, () => !document.querySelector('.nav-item[href="/admin/friends"] .badge'))
  await page.click('[role=tab]:has-text("已拒绝")')
  await page.waitForSelector(app('广告站'))
  await page.click('[role=tab]:has-text("已通过")')
  await page.waitForSelector(app('山那边'))
  assert.equal(await page.$(`${app('山那边')} button:has-text("通过")`), null, 'an approved application cannot be approved again')

  // A link of the owner's own: name and link required; then an edit.
  await page.click('button:has-text("添加友链")')
  await page.click('form button:has-text("保存")')
  assert.equal(await page.textContent('[role=alert]'), '名称和链接不能为空')
  await page.fill('#f-name', '老同学')
  await page.fill('#f-url', 'https://classmate.example.invalid')
  await page.fill('#f-desc', '十年的朋友')
  await page.click('form button:has-text("保存")')
  await page.waitForSelector('[role=status]:has-text("友链已保存")')
  await page.click('.panel:has(h2:text-is("友情链接")) li:has-text("山那边") button:has-text("编辑")')
  assert.equal(await page.inputValue('#f-url'), 'https://far.example.invalid')
  await page.fill('#f-desc', '住在山那边的朋友')
  await page.click('form button:has-text("保存")')
  await page.waitForSelector('.panel:has(h2:text-is("友情链接")) li:has-text("住在山那边的朋友")')
  await publicUntil(pub, `${server.base}/friends`, () => document.querySelectorAll('.friend').length === 2, 'two public links')
  assert.deepEqual((await pub.evaluate(friendNames)).split('|').sort(), ['山那边', '老同学'])
  assert.ok(await pub.isVisible('.friend .desc:text-is("住在山那边的朋友")'))
  await page.click('.panel:has(h2:text-is("友情链接")) li:has-text("老同学") button:has-text("删除")')
  await until(page, () => ![...document.querySelectorAll('.links a')].some((a) => a.textContent === '老同学'))
  await publicUntil(pub, `${server.base}/friends`, () => document.querySelectorAll('.friend').length === 1, 'the removed link gone')

  // ---- media: three files, one of them not an image.
  const bad = join(server.dir, 'notes.png')
  writeFileSync(bad, '这不是图片，只是一段文字。\n')
  const logo = join(repoRoot, 'web', 'public', 'kelpo-logo.png')
  await page.click('.admin-nav >> text=媒体库')
  await page.waitForSelector('text=还没有上传过文件')
  await page.setInputFiles('#media-files', [logo, bad, logo])
  await page.waitForSelector('[role=status]:has-text("已上传 2 个文件")')
  assert.match(await page.textContent('[role=alert]'), /^notes\.png：.+/)
  await until(page, () => document.querySelectorAll('.grid .tile').length === 2)

  // Copy link: an absolute address that serves the picture.
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.base })
  await page.click('.grid .tile:first-child button:has-text("复制链接")')
  await page.waitForSelector('[role=status]:has-text("链接已复制")')
  const link = await page.evaluate(() => navigator.clipboard.readText())
  assert.equal(link, new URL(await page.getAttribute('.grid .tile:first-child img', 'src'), server.base).href)
  assert.match(link, new RegExp(`^${server.base}/uploads/.+\\.png$`))
  let got = await fetch(link)
  assert.equal(got.status, 200)
  assert.equal(got.headers.get('content-type'), 'image/png')

  // Delete: asked first, then gone from the list and the site.
  await page.click('.grid .tile:first-child button:has-text("删除")')
  await until(page, () => document.querySelectorAll('.grid .tile').length === 1)
  assert.ok(dialogs.some((d) => d.startsWith('确定删除这个文件吗')), `asked before deleting: ${dialogs}`)
  got = await fetch(link)
  assert.equal(got.status, 404)
  await shot(page, 'admin-media-desktop')

  const phone = await browser.context.newPage()
  await phone.setViewportSize(PHONE)
  for (const [path, name, ready] of [['/admin/guestbook', 'admin-guestbook-360', '.item'], ['/admin/friends', 'admin-friends-360', '.links li'], ['/admin/media', 'admin-media-360', '.grid .tile']]) {
    await phone.goto(server.base + path)
    await phone.waitForSelector(ready)
    await noOverflow(phone, path)
    await shot(phone, name)
  }
}, { config: 'ratelimit:\n  comment_per_min: 100' })
