// The owner's day in the panel: the login (with the captcha asked for "login"),
// writing a post with a cover and a new tag, a reload that keeps unsaved text,
// publishing it to the home page, a settings change that reaches the public
// title, and an expired access token renewed once behind an admin call.
import { join } from 'node:path'
import { api, assert, until, journey, saveSettings, signAccessToken, shootBoth, DESKTOP, PHONE, repoRoot, shot } from './lib.mjs'

const PASSWORD = 'e2e-owner-pass'
process.env.BLOG_ADMIN_USER = 'admin'
process.env.BLOG_ADMIN_PASS = PASSWORD

await journey('admin: login, write, publish, settings, token refresh', async ({ server, browser }) => {
  const page = await browser.page(DESKTOP)

  // A protected path leads to the login view and remembers where it was going.
  await saveSettings(server, { captcha_enabled: true, captcha_type: 'image', captcha_scope_login: true })
  await page.goto(`${server.base}/admin/posts`)
  await page.waitForURL(/\/admin\/login\?redirect=(%2F|\/)admin(%2F|\/)posts$/)
  await page.waitForSelector('.captcha img[src^="data:image/png;base64,"]')
  await page.fill('#login-user', 'admin')
  await page.fill('#login-pass', PASSWORD)
  await page.click('button[type=submit]')
  assert.equal(await page.textContent('[role=alert]'), '请输入验证码')
  const before = await page.getAttribute('.captcha img', 'src')
  await page.fill('#captcha-login', 'zzzz')
  await page.click('button[type=submit]')
  await until(page, () => !!document.querySelector('[role=alert]') && document.querySelector('[role=alert]').textContent !== '请输入验证码')
  await until(page, (s) => document.querySelector('.captcha img').getAttribute('src') !== s, before, { message: 'a new picture after a failed login' })
  assert.match(page.url(), /\/admin\/login/)
  await shot(page, 'admin-login-captcha-desktop')

  // With the login scope off (the picture's answer is unknown to the test) the form has no captcha.
  await saveSettings(server, { captcha_scope_login: false })
  await page.reload()
  await page.waitForSelector('#login-user')
  assert.equal(await page.$('.captcha'), null)
  await page.fill('#login-user', 'admin')
  await page.fill('#login-pass', 'wrong-password')
  await page.press('#login-pass', 'Enter')
  await until(page, () => document.querySelector('[role=alert]')?.textContent === '用户名或密码错误')
  await page.fill('#login-pass', PASSWORD)
  await page.press('#login-pass', 'Enter')
  await page.waitForURL(`${server.base}/admin/posts`)
  await page.waitForSelector('.admin-nav')
  assert.deepEqual(await page.$$eval('.admin-nav .nav-item span:first-child', (els) => els.map((e) => e.textContent)),
    ['概览', '文章', '页面', '分类标签', '媒体库', '评论', '留言', '友链', '设置', '系统更新'])

  // A new post: a blank title stops saving; the slug follows the title.
  await page.click('text=写文章')
  await page.waitForURL(/\/admin\/posts\/new$/)
  await page.click('button:has-text("存草稿")')
  assert.equal(await page.textContent('[role=alert]'), '标题不能为空')
  await page.fill('#post-title-input', 'Hello 世界 第一篇')
  assert.equal(await page.inputValue('#post-slug'), 'hello-世界-第一篇')
  await page.fill('#post-title-input', 'Morning Notes 晨读')
  assert.equal(await page.inputValue('#post-slug'), 'morning-notes-晨读')
  await page.fill('#post-body', '## 清晨\n\n这是**第一段**正文。\n\n```js\nconsole.log(1)\n```\n')
  await page.waitForSelector('.preview .prose h2')
  assert.match(await page.textContent('.preview .prose h2'), /^清晨/)
  assert.equal(await page.textContent('.preview .prose strong'), '第一段')

  // The toolbar wraps the selection.
  await page.click('#post-body')
  await page.keyboard.press('End')
  await page.click('button[aria-label="加粗"]')
  assert.match(await page.inputValue('#post-body'), /\*\*加粗文字\*\*$/)

  // A cover through the media upload, a tag made on the spot.
  // (The cover goes through the media library; until that is on this server, the address field.)
  const probe = await api(server, 'POST', '/admin/media/upload', undefined, { admin: true })
  const hasMedia = !(probe.status === 404 && probe.body?.message === '接口不存在')
  if (hasMedia) {
    await page.setInputFiles('#cover-file', join(repoRoot, 'web', 'public', 'kelpo-logo.png'))
    await page.waitForSelector('.cover-img')
    assert.match(await page.getAttribute('.cover-img', 'src'), /^\/uploads\/.+\.png$/)
  } else {
    await page.fill('input[aria-label="封面地址"]', '/kelpo-logo.png')
    await page.waitForSelector('.cover-img')
  }
  const cover = await page.getAttribute('.cover-img', 'src')
  await page.fill('#post-tags', '晨读')
  await page.press('#post-tags', 'Enter')
  await page.waitForSelector('.tag-box .chip:has-text("晨读")')

  // The unsaved text survives a reload (kept in this browser until the server has it).
  await page.waitForTimeout(500)
  page.removeAllListeners('dialog')
  page.on('dialog', (d) => d.accept().catch(() => {}))
  await page.reload()
  await page.waitForSelector('.restored')
  assert.equal(await page.inputValue('#post-title-input'), 'Morning Notes 晨读')
  assert.match(await page.inputValue('#post-body'), /这是\*\*第一段\*\*正文/)
  assert.equal(await page.getAttribute('.cover-img', 'src'), cover)
  await page.waitForSelector('.tag-box .chip:has-text("晨读")')

  // Ctrl+S keeps it as a draft and moves to the post's own address.
  await page.focus('#post-body')
  await page.keyboard.press('Control+s')
  await page.waitForURL(/\/admin\/posts\/\d+\/edit$/)
  await until(page, () => document.querySelector('[role=status]')?.textContent?.includes('草稿已保存'))
  assert.equal(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('fablor:admin:draft:')).length), 0)
  const editorUrl = page.url()

  await shootBoth(browser, server.base, new URL(editorUrl).pathname, 'admin-editor', (p) => p.waitForSelector('.preview .prose h2'))
  await page.click('button:has-text("发布")')
  await page.waitForURL(`${server.base}/admin/posts`)
  await page.waitForSelector('.admin-table .post-title:has-text("Morning Notes 晨读")')
  await page.click('.tabs button:has-text("已发布")')
  await page.waitForURL(/status=published/)
  await page.waitForSelector('.admin-table .post-title:has-text("Morning Notes 晨读")')
  assert.equal(await page.textContent('.admin-table tbody tr td:nth-child(2) .status'), '已发布')
  await page.click('.tabs button:has-text("草稿")')
  await page.waitForSelector('.empty-row')

  // Published: on the home page, with its cover and tag.
  const pub = await browser.context.newPage()
  await pub.goto(server.base + '/')
  await pub.waitForSelector('text=Morning Notes 晨读')
  await pub.goto(server.base + '/post/morning-notes-晨读')
  await pub.waitForSelector('#post-title')
  assert.equal(await pub.textContent('#post-title'), 'Morning Notes 晨读')

  // Settings: the site name reaches the public title after a reload.
  await page.click('.admin-nav >> text=设置')
  await page.waitForSelector('#s-site_name')
  assert.equal(await page.inputValue('#s-site_name'), 'Fablor')
  assert.equal(await page.inputValue('#s-site_url'), server.base)
  await page.fill('#s-site_name', '晨读笔记')
  await page.uncheck('input[name=comment_need_review]')
  await page.click('button:has-text("保存设置")')
  await until(page, () => document.querySelector('.save-bar [role=status]')?.textContent === '设置已保存，前台刷新后生效')
  const site = await (await fetch(`${server.base}/api/v1/site`)).json()
  assert.equal(site.data.site_name, '晨读笔记')
  assert.equal(site.data.comment_need_review, false)
  assert.equal(site.data.show_intro, true)
  assert.deepEqual(site.data.socials, [], 'a list the form does not show is written back as it was')
  assert.ok(!('captcha_geetest_key' in site.data), 'the Geetest key stays private')
  await pub.reload()
  await until(pub, () => document.title === 'Morning Notes 晨读 - 晨读笔记')
  await shootBoth(browser, server.base, '/admin/settings', 'admin-settings', (p) => p.waitForSelector('#s-site_name'))

  // An expired access token: one refresh, one repeat, and the view still loads.
  const refreshes = []
  const calls = []
  page.on('request', (r) => {
    if (r.url().endsWith('/api/v1/admin/auth/refresh')) refreshes.push(r.url())
    if (r.url().includes('/api/v1/admin/posts?')) calls.push(r.url())
  })
  // The server's own cookie, replaced in place by one that expired a minute ago.
  const current = (await browser.context.cookies(server.base)).find((c) => c.name === 'access_token')
  assert.ok(current, 'the login set the access cookie')
  await browser.context.addCookies([{ ...current, value: signAccessToken(server.secret, 1, -60) }])
  await page.click('.admin-nav >> text=文章')
  await page.waitForSelector('.admin-table .post-title:has-text("Morning Notes 晨读")')
  assert.equal(refreshes.length, 1, `one refresh for calls failing together: ${refreshes.length}`)
  assert.equal(calls.length, 2, 'the failed list call was repeated once')
  assert.ok(!(await page.$('[role=alert]')), 'no error shown')

  // A refresh that fails (no refresh cookie): the first error, then the login view with the way back.
  const again = await browser.context.newPage()
  await again.goto(server.base + '/admin/login?redirect=/admin/posts')
  await again.fill('#login-user', 'admin')
  await again.fill('#login-pass', PASSWORD)
  await again.press('#login-pass', 'Enter')
  await again.waitForSelector('.admin-table .post-title')
  const cookies = await browser.context.cookies(server.base)
  await browser.context.clearCookies()
  const access = cookies.find((c) => c.name === 'access_token')
  await browser.context.addCookies([{ ...access, value: signAccessToken(server.secret, 1, -60) }])
  await again.click('.tabs button:has-text("已发布")')
  await again.waitForURL(/\/admin\/login\?redirect=/)
  assert.match(decodeURIComponent(again.url()), /redirect=\/admin\/posts\?status=published$/)
  await again.fill('#login-user', 'admin')
  await again.fill('#login-pass', PASSWORD)
  await again.press('#login-pass', 'Enter')
  await again.waitForURL(/\/admin\/posts\?status=published$/)
  await again.waitForSelector('.admin-table .post-title')
  await again.close()

  // The dashboard (its counters come with the dashboard API).
  const dash = await api(server, 'GET', '/admin/dashboard', undefined, { admin: true })
  if (dash.status === 200) {
    await page.click('.admin-nav >> text=概览')
    await until(page, () => document.querySelector('.stat .num')?.textContent === '1')
    assert.equal(await page.textContent('.latest li a'), 'Morning Notes 晨读')
    await shootBoth(browser, server.base, '/admin', 'admin-dashboard', (p) => p.waitForSelector('.latest li'))
  }

  // On a phone the menu opens from a button and the editor stacks.
  const phone = await browser.context.newPage()
  await phone.setViewportSize(PHONE)
  await phone.goto(server.base + '/admin/posts')
  await phone.waitForSelector('.admin-table')
  assert.equal(await phone.isVisible('.admin-nav'), false)
  await phone.click('.menu-toggle')
  assert.equal(await phone.isVisible('.admin-nav'), true)
  const overflow = await phone.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)
  assert.ok(overflow <= 0, `no sideways scrolling at 360 px (${overflow})`)
  await shot(phone, 'admin-posts-360')

  // Dark mode on the phone: the editor with its preview.
  await phone.evaluate(() => localStorage.setItem('kelpo:theme', 'dark'))
  await phone.goto(server.base + new URL(editorUrl).pathname)
  await phone.waitForSelector('.preview .prose h2')
  assert.equal(await phone.evaluate(() => document.documentElement.dataset.theme), 'dark')
  await shot(phone, 'admin-editor-dark-360')
  await phone.evaluate(() => localStorage.removeItem('kelpo:theme'))

  // Logout: admin paths lead to the login view again.
  await page.click('button:has-text("退出登录")')
  await page.waitForURL(/\/admin\/login/)
  await page.goto(server.base + '/admin/settings')
  await page.waitForURL(/\/admin\/login\?redirect=(%2F|\/)admin(%2F|\/)settings$/)
})
