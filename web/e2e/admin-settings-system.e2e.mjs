// The settings form section by section (every key, the JSON encoding of
// switches and texts, the private Geetest key, the public effect), the system
// view (version, an online check against a local fake of the update service,
// a bad package refused with a clear message), and the panel's keyboard focus
// and dark mode.
import { createServer } from 'node:http'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { acceptDialogs, admin, assert, createPost, journey, noOverflow, shot, signIn, until, DESKTOP, PHONE } from './lib.mjs'

const PASSWORD = 'e2e-owner-pass'
process.env.BLOG_ADMIN_USER = 'admin'
process.env.BLOG_ADMIN_PASS = PASSWORD

// The maker's update service, faked on this machine: it records what reaches it.
const seen = []
const fake = createServer((req, res) => {
  seen.push(req.url)
  res.setHeader('Content-Type', 'application/json')
  if (req.url.startsWith('/api/fablor/lasted/')) {
    res.end(JSON.stringify({ code: 0, message: '', data: { version: '0.6.0', notes: '修复若干问题', arch: 'amd64', download_url: 'http://127.0.0.1/x', sha256: '00', size: 1 } }))
  } else res.end(JSON.stringify({ code: 0, message: 'ok', data: null }))
})
await new Promise((ok) => fake.listen(0, '127.0.0.1', ok))
const fakeBase = `http://127.0.0.1:${fake.address().port}`

const SECTIONS = ['站点信息', '博主信息', '首页', '页脚一言', 'ICP 备案', 'SEO 优化', '验证码', '评论与留言']
const KEYS = [
  'site_name', 'site_url', 'site_logo', 'favicon', 'tagline', 'hero_image', 'copyright_text',
  'blogger_name', 'blogger_bio', 'blogger_avatar',
  'home_layout', 'post_list_style', 'hero_eyebrow', 'hero_title_prefix', 'hero_title_highlight', 'hero_title_suffix', 'intro',
  'hero_stat1', 'hero_stat2', 'hero_stat3', 'hero_signature', 'show_intro', 'show_categories', 'show_series',
  'quote_mode', 'quote_text', 'footer_text', 'icp_number', 'icp_url',
  'seo_title', 'seo_title_sep', 'seo_description', 'seo_keywords', 'seo_og_image', 'seo_enable_og',
  'captcha_enabled', 'captcha_type', 'captcha_scope_login', 'captcha_scope_comment', 'captcha_scope_guestbook', 'captcha_scope_friend',
  'captcha_geetest_id', 'captcha_geetest_key', 'comment_need_review', 'guestbook_need_review',
]

// Relative luminance of a computed colour (rgb()/rgba()).
function luminance(css) {
  const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => {
    const c = v / 255
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}
const contrast = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((m, n) => n - m); return (x + 0.05) / (y + 0.05) }

try {
  await journey('admin: settings sections, system update, focus and dark mode', async ({ server, browser }) => {
    await createPost(server, { title: '一篇文章', slug: 'one', content_md: '正文' })
    const page = await browser.page(DESKTOP)
    const dialogs = acceptDialogs(page)
    await signIn(page, server.base, PASSWORD, '/admin/settings')

    // ---- settings: the sections in order, every key on the form.
    await page.waitForSelector('#s-site_name')
    assert.deepEqual(await page.$$eval('.settings section h2', (els) => els.map((e) => e.textContent)), SECTIONS)
    assert.deepEqual(await page.$$eval('.jump a', (els) => els.map((e) => e.textContent)), SECTIONS)
    const names = await page.$$eval('.settings [name]', (els) => els.map((e) => e.getAttribute('name')))
    assert.deepEqual(names, KEYS)
    assert.equal(await page.getAttribute('#s-captcha_geetest_key', 'type'), 'password')

    await page.selectOption('#s-home_layout', 'minimal')
    await page.uncheck('input[name=show_series]')
    await page.fill('#s-blogger_bio', '写代码。\n也写 "生活"。')
    await page.fill('#s-icp_number', '京ICP备12345678号')
    await page.fill('#s-quote_text', '慢慢来，比较快。')
    await page.check('input[name=captcha_enabled]')
    await page.check('input[name=captcha_scope_friend]')
    await page.fill('#s-captcha_geetest_key', 'very-secret-key')
    // Ctrl+S from inside a field saves the form.
    await page.focus('#s-captcha_geetest_key')
    await page.keyboard.press('Control+s')
    await until(page, () => document.querySelector('.save-bar [role=status]')?.textContent === '设置已保存，前台刷新后生效', undefined, { message: 'the saved note' })

    // Stored as JSON: switches as true/false, everything else as a JSON text.
    const rows = Object.fromEntries((await admin(server, 'GET', '/settings')).map((r) => [r.key, r]))
    assert.equal(rows.home_layout.value, '"minimal"')
    assert.equal(rows.show_series.value, 'false')
    assert.equal(rows.show_intro.value, 'true')
    assert.equal(rows.captcha_enabled.value, 'true')
    assert.equal(rows.captcha_scope_friend.value, 'true')
    assert.equal(rows.blogger_bio.value, JSON.stringify('写代码。\n也写 "生活"。'))
    assert.equal(rows.hero_stat1.value, '"持续|更新中"')
    assert.equal(rows.captcha_geetest_key.value, '"very-secret-key"')
    assert.equal(rows.captcha_geetest_key.is_public, false)
    assert.equal(rows.icp_number.is_public, true)
    const site = (await (await fetch(`${server.base}/api/v1/site`)).json()).data
    assert.ok(!('captcha_geetest_key' in site), 'the Geetest key stays private')
    assert.equal(site.icp_number, '京ICP备12345678号')

    // The form shows the stored values again after a reload.
    await page.reload()
    await page.waitForSelector('#s-site_name')
    assert.equal(await page.inputValue('#s-home_layout'), 'minimal')
    assert.equal(await page.isChecked('input[name=show_series]'), false)
    assert.equal(await page.inputValue('#s-blogger_bio'), '写代码。\n也写 "生活"。')

    // The public site follows after a fresh load.
    const pub = await browser.context.newPage()
    await pub.goto(server.base + '/')
    await pub.evaluate(() => localStorage.clear())
    await pub.reload()
    await pub.waitForSelector('text=京ICP备12345678号')
    assert.ok(await pub.isVisible('text=慢慢来，比较快。'))
    await pub.close()

    // ---- system: version, online check, packages.
    await page.click('.admin-nav >> text=系统更新')
    await until(page, () => document.querySelector('.version')?.textContent.includes('0.5.0'), undefined, { message: 'the version' })
    assert.match(await page.textContent('.version'), /^0\.5\.0\s+linux/)
    assert.equal(seen.length, 1, `only the start-up report reached the service: ${seen}`)
    assert.equal(seen[0], '/api/fablor/serve/')

    // The update client never connects inward: the fake on loopback is refused, with the reason shown.
    await page.click('button:has-text("检查更新")')
    await until(page, () => document.querySelector('[role=alert]')?.textContent.includes('拒绝连接到内网地址：127.0.0.1'), undefined, { message: 'the refusal' })
    assert.equal(await page.isEnabled('button:has-text("检查更新")'), true)
    assert.equal(seen.length, 1, 'nothing was sent to the refused address')

    // A release offered (the server's answer stood in for): shown with its notes;
    // installing asks first and the server's refusal is shown, the view usable again.
    await page.route('**/api/v1/admin/system/check-update', (route) => route.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({ code: 0, message: 'ok', data: { has_update: true, current: '0.5.0', arch: 'amd64', release: { version: '0.6.0', notes: '修复若干问题\n更快的首页', download_url: `${fakeBase}/x` } } }),
    }))
    await page.click('button:has-text("检查更新")')
    await page.waitForSelector('.release strong:text-is("0.6.0")')
    assert.equal(await page.textContent('.release .notes'), '修复若干问题\n更快的首页')
    assert.equal(await page.$('[role=alert]'), null, 'the earlier error is cleared')
    await page.click('button:has-text("立即更新")')
    await until(page, () => document.querySelector('[role=alert]')?.textContent.includes('拒绝连接到内网地址'), undefined, { message: 'the online update refused' })
    assert.ok(dialogs.includes('确定更新到 0.6.0 吗？服务会短暂重启。'), `asked first: ${dialogs}`)
    assert.equal(await page.isEnabled('button:has-text("立即更新")'), true)
    await page.unroute('**/api/v1/admin/system/check-update')
    assert.equal(seen.length, 1)

    // Packages: only .zip files are taken; a broken one is refused with the reason.
    assert.equal(await page.isDisabled('button:has-text("上传并更新")'), true)
    const txt = join(server.dir, 'readme.txt')
    writeFileSync(txt, 'hello')
    await page.setInputFiles('#update-file', txt)
    assert.equal(await page.textContent('[role=alert]'), '请选择 .zip 格式的更新包')
    assert.equal(await page.isDisabled('button:has-text("上传并更新")'), true)
    const zip = join(server.dir, 'fablor-0.6.0.zip')
    writeFileSync(zip, 'PK this is not really a zip archive')
    await page.setInputFiles('#update-file', zip)
    assert.equal(await page.$('[role=alert]'), null)
    await page.click('button:has-text("上传并更新")')
    await until(page, () => document.querySelector('[role=alert]')?.textContent.startsWith('打开更新包失败'), undefined, { message: 'the package refused' })
    assert.ok(dialogs.includes('确定用「fablor-0.6.0.zip」更新吗？服务会短暂重启。'))
    assert.equal(await page.$('[role=status]'), null, 'no restart announced')
    assert.equal((await fetch(`${server.base}/api/v1/health`)).status, 200)
    await shot(page, 'admin-system-desktop')

    // ---- keyboard: the skip link comes first, and every stop shows a focus ring.
    await page.goto(server.base + '/admin')
    await page.waitForSelector('.stat')
    await page.keyboard.press('Tab')
    assert.equal(await page.evaluate(() => document.activeElement.textContent), '跳到正文')
    for (let i = 0; i < 8; i++) {
      const ring = await page.evaluate(() => {
        const s = getComputedStyle(document.activeElement)
        return { what: document.activeElement.textContent.trim().slice(0, 12), outline: s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 1, shadow: s.boxShadow !== 'none' }
      })
      assert.ok(ring.outline || ring.shadow, `no visible focus on ${ring.what}`)
      await page.keyboard.press('Tab')
    }

    // ---- dark mode: the switch is remembered, text stays readable.
    await page.click('button:has-text("深色")')
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark')
    await page.reload()
    await page.waitForSelector('.stat')
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark')
    for (const path of ['/admin', '/admin/settings', '/admin/system', '/admin/posts']) {
      await page.goto(server.base + path)
      await page.waitForSelector('.admin-head h1')
      await page.waitForLoadState('networkidle')
      const pairs = await page.evaluate(() => {
        const bg = (el) => {
          for (let e = el; e; e = e.parentElement) {
            const c = getComputedStyle(e).backgroundColor
            if (c && !/rgba\(.*,\s*0\)$/.test(c) && c !== 'transparent') return c
          }
          return getComputedStyle(document.body).backgroundColor
        }
        return [...document.querySelectorAll('h1, h2, .meta, .hint, .nav-item span:first-child, label, .status, .btn, .input, .admin-table td')]
          .filter((e) => e.offsetParent && e.textContent.trim())
          .map((e) => ({ what: `${e.tagName.toLowerCase()}.${e.className} "${e.textContent.trim().slice(0, 10)}"`, fg: getComputedStyle(e).color, bg: bg(e) }))
      })
      assert.ok(pairs.length > 5, `${path}: texts found`)
      for (const p of pairs) {
        const ratio = contrast(p.fg, p.bg)
        assert.ok(ratio >= 4.5, `${path} dark: ${p.what} contrast ${ratio.toFixed(2)} (${p.fg} on ${p.bg})`)
      }
    }
    await shot(page, 'admin-posts-dark-desktop')
    const phone = await browser.context.newPage()
    await phone.setViewportSize(PHONE)
    await phone.goto(server.base + '/admin/system')
    await phone.waitForSelector('.version')
    await noOverflow(phone, '/admin/system')
    await shot(phone, 'admin-system-dark-360')
    await phone.goto(server.base + '/admin/settings')
    await phone.waitForSelector('#s-site_name')
    await noOverflow(phone, '/admin/settings')
    await shot(phone, 'admin-settings-dark-360')
  }, { config: `update:\n  base_url: ${fakeBase}` })
} finally {
  fake.close()
}
