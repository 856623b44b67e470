// Pages and the taxonomy in the panel: a custom page written in the editor
// joins the public menu, moves up one place, system pages are renamed and
// hidden but never deleted, the about page is edited; categories, tags and
// series are added, renamed (keeping what the form does not show) and deleted.
import { acceptDialogs, admin, assert, createPost, journey, noOverflow, shot, signIn, until, DESKTOP, PHONE } from './lib.mjs'

const PASSWORD = 'e2e-owner-pass'
process.env.BLOG_ADMIN_USER = 'admin'
process.env.BLOG_ADMIN_PASS = PASSWORD

async function publicNav(browser, base) {
  const p = await browser.context.newPage()
  await p.goto(base + '/')
  // Settings and navigation are cached in the browser: a fresh copy each time.
  await p.evaluate(() => localStorage.clear())
  await p.reload()
  await p.waitForSelector('#site-nav .nav-link')
  const nav = await p.$$eval('#site-nav .nav-link', (els) => els.map((e) => [e.textContent.trim(), e.getAttribute('href')]))
  await p.close()
  return nav
}
const row = (title) => `.admin-table tbody tr:has(td.title-cell:text-matches("^${title}"))`
const rowTitles = (page) => page.$$eval('.admin-table tbody td.title-cell', (els) => els.map((e) => e.firstChild.textContent.trim()))

await journey('admin: pages, navigation and taxonomy', async ({ server, browser }) => {
  const page = await browser.page(DESKTOP)
  acceptDialogs(page)
  await signIn(page, server.base, PASSWORD, '/admin/pages')

  // System pages: typed as such, only the about page opens the editor, none can be deleted.
  await page.waitForSelector(row('关于'))
  assert.match(await page.textContent('.hint'), /系统页面不能删除；除“关于”外只能改导航名称、顺序或隐藏/)
  assert.deepEqual(await rowTitles(page), ['首页', '分类', '系列', '留言板', '友链', '关于'])
  for (const t of ['首页', '分类', '系列', '留言板', '友链', '关于']) {
    assert.equal(await page.textContent(`${row(t)} .status`), '系统')
    assert.equal(await page.$(`${row(t)} button:has-text("删除")`), null, `${t} has no delete`)
    assert.equal(!!(await page.$(`${row(t)} a:has-text("编辑")`)), t === '关于', `${t}: editor link only for the about page`)
  }

  // A custom page from the editor, saved twice: the second save changes the same page.
  await page.click('text=新建页面')
  await page.waitForURL(/\/admin\/pages\/new$/)
  await page.click('button:has-text("保存")')
  assert.equal(await page.textContent('[role=alert]'), '标题不能为空')
  await page.fill('#pg-title', '装备清单')
  await page.fill('#pg-slug', 'gear')
  await page.fill('#pg-label', '装备')
  await page.fill('#pg-order', '60')
  await page.check('label.check:has-text("显示在导航") input')
  await page.fill('#pg-body', '## 桌面\n\n- 一把老椅子')
  await page.waitForSelector('.preview .prose h2:has-text("桌面")')
  await page.click('button:has-text("保存")')
  await page.waitForURL(/\/admin\/pages\/\d+\/edit$/)
  await page.waitForSelector('[role=status]:has-text("页面已保存")')
  const editUrl = page.url()
  await page.fill('#pg-body', '## 桌面\n\n- 一把老椅子\n- 一块机械键盘')
  await page.keyboard.press('Control+s')
  // The note goes while saving and comes back when the server has the text.
  await until(page, () => !document.querySelector('[role=alert]') && document.querySelector('[role=status]')?.textContent === '页面已保存' && !document.querySelector('.admin-head button[disabled]'))
  assert.equal(page.url(), editUrl)
  let pages
  for (const deadline = Date.now() + 30000; ;) {
    pages = await admin(server, 'GET', '/pages')
    if (/机械键盘/.test(pages.find((p) => p.slug === 'gear')?.content_md ?? '')) break
    if (Date.now() > deadline) throw new Error('the second save did not reach the page')
    await page.waitForTimeout(200)
  }
  assert.equal(pages.filter((p) => p.title === '装备清单').length, 1, 'saving again changes the page, not a second one')

  // The list: one step up puts it before the about page; a system page renamed and one hidden.
  await page.click('.admin-nav >> text=页面')
  await page.waitForSelector(row('装备清单'))
  assert.equal(await page.textContent(`${row('装备清单')} .status`), '自定义')
  await page.click('button[aria-label="「装备清单」上移"]')
  await page.waitForSelector('[role=status]:has-text("导航顺序已更新")')
  await until(page, () => [...document.querySelectorAll('.admin-table tbody td.title-cell')].map((e) => e.firstChild.textContent.trim()).join() === '首页,分类,系列,留言板,友链,装备清单,关于',
    undefined, { message: 'the page one place up' })
  assert.equal(await page.isDisabled('button[aria-label="「首页」上移"]'), true)
  await page.fill('input[aria-label="「分类」的导航名称"]', '目录')
  await page.press('input[aria-label="「分类」的导航名称"]', 'Tab')
  await until(page, () => document.querySelector('input[aria-label="「分类」的导航名称"]')?.value === '目录' && document.querySelector('[role=status]')?.textContent === '导航已更新')
  await page.uncheck(`${row('友链')} input[type=checkbox]`)
  await until(page, () => ![...document.querySelectorAll('.admin-table tbody tr')].find((r) => r.textContent.includes('友链'))?.querySelector('input[type=checkbox]').checked)
  assert.deepEqual(await publicNav(browser, server.base),
    [['首页', '/'], ['目录', '/categories'], ['系列', '/series'], ['留言板', '/guestbook'], ['装备', '/p/gear'], ['关于', '/about']])
  // Hidden, not gone: the system page is still listed and cannot be deleted through the API either.
  pages = await admin(server, 'GET', '/pages')
  const friends = pages.find((p) => p.system_key === 'friends')
  const del = await fetch(`${server.base}/api/v1/admin/pages/${friends.id}`, { method: 'DELETE', headers: { Authorization: `Bearer ${server.token()}` } })
  assert.equal(del.status, 400)

  // The about page opens the editor (its slug fixed) and its new text is public.
  await page.click(`${row('关于')} a:has-text("编辑")`)
  await page.waitForSelector('#pg-body')
  await until(page, () => document.querySelector('#pg-body').value.length > 0, undefined, { message: 'the about text' })
  assert.equal(await page.isDisabled('#pg-slug'), true)
  await page.fill('#pg-body', (await page.inputValue('#pg-body')) + '\n\n## 近况\n\n在学做饭。')
  await page.click('button:has-text("保存")')
  await page.waitForSelector('[role=status]:has-text("页面已保存")')
  const pub = await browser.context.newPage()
  await pub.goto(`${server.base}/about`)
  await pub.waitForSelector('.prose h2:has-text("近况")')

  // Deleting the custom page takes it off the site.
  await page.click('.admin-nav >> text=页面')
  await page.click(`${row('装备清单')} button:has-text("删除")`)
  await until(page, () => ![...document.querySelectorAll('.admin-table td.title-cell')].some((e) => e.textContent.includes('装备清单')))
  await pub.goto(`${server.base}/p/gear`)
  await pub.waitForSelector('text=这一页走丢了')

  // ---- taxonomy
  const cat = await admin(server, 'POST', '/categories', { name: '随笔', slug: 'essays', description: '想到哪写到哪', sort_order: 3 })
  await page.click('.admin-nav >> text=分类标签')
  await page.waitForSelector('.terms li:has-text("随笔")')
  for (const [k, name] of [['tags', 'Rust'], ['series', '从零开始']]) {
    await page.fill(`#new-${k}`, name)
    await page.press(`#new-${k}`, 'Enter')
    await page.waitForSelector(`section:has(#h-${k}) .terms li:has-text("${name}")`)
  }
  const tag = (await admin(server, 'GET', '/tags')).find((t) => t.name === 'Rust')
  const series = (await admin(server, 'GET', '/series')).find((s) => s.name === '从零开始')
  const post = await createPost(server, { title: '借用检查器', slug: 'borrow', content_md: '正文', category_id: cat.id, tag_ids: [tag.id], series_id: series.id, series_order: 1 })
  await page.reload()
  for (const k of ['categories', 'tags', 'series']) {
    await page.waitForSelector(`section:has(#h-${k}) .terms li .meta:has-text("1 篇")`)
  }

  // Rename: the name changes, slug, description and order stay.
  await page.click('button[aria-label="重命名分类 随笔"]')
  await until(page, () => document.activeElement?.id?.startsWith('rename-categories-'))
  await page.keyboard.press('Control+a')
  await page.keyboard.type('随想')
  await page.keyboard.press('Enter')
  await page.waitForSelector('[role=status]:has-text("分类已改名为「随想」")')
  await page.waitForSelector('section:has(#h-categories) .terms li:has-text("随想") .meta:has-text("/essays · 1 篇")')
  const renamed = (await admin(server, 'GET', '/categories')).find((c) => c.id === cat.id)
  assert.deepEqual([renamed.name, renamed.slug, renamed.description, renamed.sort_order], ['随想', 'essays', '想到哪写到哪', 3])
  await page.click('button[aria-label="重命名系列 从零开始"]')
  await page.fill(`#rename-series-${series.id}`, '从一开始')
  await page.click('form.rename button:has-text("保存")')
  await page.waitForSelector('section:has(#h-series) .terms li:has-text("从一开始")')
  await pub.goto(`${server.base}/post/borrow`)
  await pub.waitForSelector('text=随想')
  // Actions keep their words whole in a narrow column.
  const broken = await page.$$eval('.terms .row-actions button', (els) => els.filter((b) => b.getBoundingClientRect().height > 44).map((b) => b.textContent))
  assert.deepEqual(broken, [], 'buttons wrapped inside')
  await shot(page, 'admin-taxonomy-desktop')
  const phone = await browser.context.newPage()
  await phone.setViewportSize(PHONE)
  await phone.goto(server.base + '/admin/taxonomy')
  await phone.waitForSelector('.terms li:has-text("随想")')
  await noOverflow(phone, '/admin/taxonomy')
  await shot(phone, 'admin-taxonomy-360')

  // Delete: the tag and the series leave the post, the post stays.
  await page.click('button[aria-label="删除标签 Rust"]')
  await page.waitForSelector('section:has(#h-tags) .terms li:has-text("暂无标签")')
  await page.click('button[aria-label="删除系列 从一开始"]')
  await page.waitForSelector('section:has(#h-series) .terms li:has-text("暂无系列")')
  const after = await admin(server, 'GET', `/posts/${post.id}`)
  assert.deepEqual([after.tags ?? [], after.series_id ?? null], [[], null])
  await page.click('button[aria-label="删除分类 随想"]')
  await page.waitForSelector('section:has(#h-categories) .terms li:has-text("暂无分类")')
  assert.equal((await admin(server, 'GET', `/posts/${post.id}`)).title, '借用检查器')

  // The pages list on a phone.
  await phone.goto(server.base + '/admin/pages')
  await phone.waitForSelector('.admin-table td.title-cell')
  await noOverflow(phone, '/admin/pages')
  await shot(phone, 'admin-pages-360')
})
