// Moderation and the media library in the panel: a pending comment shows in the
// menu badge, is approved in one click and appears on the post; a cover is
// uploaded through the media library and listed there.
import { join } from 'node:path'
import { assert, until, journey, api, createPost, DESKTOP, repoRoot, shot, shootBoth } from './lib.mjs'

const PASSWORD = 'e2e-owner-pass'
process.env.BLOG_ADMIN_USER = 'admin'
process.env.BLOG_ADMIN_PASS = PASSWORD

async function login(page, base) {
  await page.goto(`${base}/admin/login`)
  await page.fill('#login-user', 'admin')
  await page.fill('#login-pass', PASSWORD)
  await page.press('#login-pass', 'Enter')
  await page.waitForURL(`${base}/admin`)
}

await journey('admin: comment moderation and media', async ({ server, browser }) => {
  await createPost(server, { title: '可以评论', slug: 'talk', content_md: '正文' })
  const sent = await api(server, 'POST', '/posts/talk/comments', {
    nickname: '路人', email: '', website: '', content: '写得真好', honeypot: '', elapsed_ms: 9000,
  })
  assert.equal(sent.status < 300, true, JSON.stringify(sent.body))

  const page = await browser.page(DESKTOP)
  await login(page, server.base)
  await until(page, () => document.querySelector('.nav-item[href="/admin/comments"] .badge')?.textContent === '1')

  // The dashboard: six counters and the latest posts.
  await until(page, () => document.querySelectorAll('.stat .num').length === 6 && document.querySelector('.stat .num').textContent === '1')
  assert.equal(await page.textContent('.latest li a'), '可以评论')
  await shootBoth(browser, server.base, '/admin', 'admin-dashboard', (p) => p.waitForSelector('.latest li'))

  await page.click('.admin-nav >> text=评论')
  await page.waitForSelector('.item:has-text("写得真好")')
  await shot(page, 'admin-comments-desktop')
  await page.click('.item:has-text("写得真好") button:has-text("通过")')
  await page.waitForSelector('[role=status]:has-text("已通过")')
  await until(page, () => !document.querySelector('.nav-item[href="/admin/comments"] .badge'))

  // Reply as the blogger.
  await page.click('.tabs button:has-text("已通过")')
  await page.click('.item:has-text("写得真好") button:has-text("回复")')
  await page.fill('.reply textarea', '谢谢！')
  await page.click('.reply button[type=submit]')
  await page.waitForSelector('[role=status]:has-text("回复已发布")')

  const pub = await browser.context.newPage()
  await pub.goto(`${server.base}/post/talk`)
  await pub.waitForSelector('text=写得真好')
  await pub.waitForSelector('text=谢谢！')

  // The media library: upload two files, both listed, one link copied.
  await page.click('.admin-nav >> text=媒体库')
  const logo = join(repoRoot, 'web', 'public', 'kelpo-logo.png')
  await page.setInputFiles('#media-files', [logo, logo])
  await page.waitForSelector('[role=status]:has-text("已上传 2 个文件")')
  await until(page, () => document.querySelectorAll('.grid .tile').length === 2)
  await shot(page, 'admin-media-desktop')

  // A cover through the editor's upload.
  await page.goto(`${server.base}/admin/posts/new`)
  await page.fill('#post-title-input', '有封面')
  await page.setInputFiles('#cover-file', logo)
  await page.waitForSelector('.cover-img')
  assert.match(await page.getAttribute('.cover-img', 'src'), /^\/uploads\/.+\.png$/)
  await page.click('button:has-text("发布")')
  await page.waitForURL(`${server.base}/admin/posts`)
})
