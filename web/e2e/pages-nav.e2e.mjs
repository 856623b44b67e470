// Navigation comes from the pages: a custom page joins the menu and renders at
// /p/<slug>; a hidden system page leaves it; the about page shows its Markdown.
import { assert, journey, admin, shootBoth, DESKTOP } from './lib.mjs'

await journey('pages and navigation', async ({ server, browser }) => {
  const page = await browser.page(DESKTOP)

  // The seeded about page, rendered in the browser.
  await page.goto(`${server.base}/about`)
  await page.waitForSelector('.prose')
  assert.equal(await page.title(), '关于 - Fablor')
  assert.ok(await page.isVisible('.prose h2:has-text("找到我")'))
  assert.equal(await page.getAttribute('.prose a:has-text("留言板")', 'href'), '/guestbook')

  // A custom page in the menu, after the system pages.
  await admin(server, 'POST', '/pages', {
    title: '装备清单', slug: 'gear', nav_label: '装备', content_md: '## 桌面\n\n- 一把老椅子\n- 一块机械键盘', show_in_nav: true, nav_order: 60, status: 'published',
  })
  const pages = await admin(server, 'GET', '/pages')
  const friends = pages.find((p) => p.system_key === 'friends')
  await admin(server, 'PATCH', `/pages/${friends.id}/nav`, { show_in_nav: false, nav_order: friends.nav_order, nav_label: '' })

  // Settings and navigation are cached in the browser; a fresh profile load asks again.
  await page.evaluate(() => localStorage.clear())
  await page.goto(server.base + '/')
  await page.waitForSelector('#site-nav .nav-link')
  const nav = await page.$$eval('#site-nav .nav-link', (els) => els.map((e) => [e.textContent.trim(), e.getAttribute('href')]))
  assert.deepEqual(nav, [['首页', '/'], ['分类', '/categories'], ['系列', '/series'], ['留言板', '/guestbook'], ['关于', '/about'], ['装备', '/p/gear']])

  await page.click('#site-nav .nav-link:has-text("装备")')
  await page.waitForSelector('.prose li')
  assert.equal(await page.textContent('.page-head h1'), '装备清单')
  assert.equal(await page.title(), '装备清单 - Fablor')

  await page.goto(`${server.base}/p/no-such-page`)
  await page.waitForSelector('text=这一页走丢了')

  await shootBoth(browser, server.base, '/about', 'about', (p) => p.waitForSelector('.prose'))
})
