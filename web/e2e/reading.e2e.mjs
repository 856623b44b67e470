// A visitor opens the home page, follows a post, and reads it; the same post opened
// directly by its address; an unknown address shows the lost page.
import { assert, until, journey, shootBoth, PHONE, DESKTOP, shot, measureLoad, kb } from './lib.mjs'
import { seedBlog } from './seed.mjs'

await journey('reading: home → post, deep link, not found', async ({ server, browser }) => {
  const blog = await seedBlog(server)
  const page = await browser.page(DESKTOP)

  // Home: hero texts from the defaults, the latest posts, sections.
  await page.goto(server.base + '/')
  await page.waitForSelector('.post-card')
  assert.equal(await page.title(), 'Fablor')
  assert.match(await page.textContent('.hero-title'), /把日子写成可以翻阅的样子。/)
  const cards = await page.$$eval('.post-card .title', (els) => els.map((e) => e.textContent.trim()))
  assert.equal(cards.length, 6, 'six posts on the first page')
  assert.equal(cards[0], blog.posts[0].title)
  assert.ok(await page.isVisible('text=加载更多'), 'seven posts: there is more')
  await page.click('text=加载更多')
  await until(page, () => document.querySelectorAll('.post-card').length === 7)
  assert.ok(!(await page.isVisible('text=加载更多')))
  assert.ok(await page.isVisible('#cat-title'), 'categories section')
  assert.ok(await page.isVisible('#series-title'), 'series section')
  const nav = await page.$$eval('#site-nav .nav-link', (els) => els.map((e) => e.textContent.trim()))
  assert.deepEqual(nav.slice(0, 6), ['首页', '分类', '系列', '留言板', '友链', '关于'])

  // Follow the long post.
  await page.click(`.post-card .title a[href="/post/${blog.longSlug}"]`)
  await page.waitForSelector('#post-title')
  assert.equal(await page.textContent('#post-title'), '一次连接池泄漏的排查笔记')
  assert.equal(await page.title(), '一次连接池泄漏的排查笔记 - Fablor')
  assert.equal(new URL(page.url()).pathname, `/post/${blog.longSlug}`)
  // Rendered from Markdown in the browser: headings with ids, highlighted code, a table.
  const toc = await page.$$eval('.side .toc a', (els) => els.map((e) => e.textContent.trim()))
  assert.deepEqual(toc, ['现象', '定位', '原因', '修复', '小结'])
  assert.ok(await page.$('.prose pre code.language-go .hljs-keyword'), 'Go code is highlighted')
  assert.ok(await page.$('.prose table'), 'table rendered')
  assert.equal(await page.$$eval('.prose .copy-btn', (b) => b.length), 3, 'one copy button per code block')
  await page.click('.prose .copy-btn >> nth=0')
  await page.waitForSelector('.prose .copy-btn:has-text("已复制"), .prose .copy-btn:has-text("复制失败")')
  // The table of contents jumps to its heading.
  await page.click('.side .toc a:has-text("修复")')
  await until(page, () => Math.abs(document.getElementById('修复').getBoundingClientRect().top) < 200)
  const progress = await page.$eval('.progress', (e) => e.style.transform)
  assert.match(progress, /scaleX\(0\.[1-9]|scaleX\(1\)/, `reading progress moved: ${progress}`)
  // Previous/next and the comment area are there.
  assert.ok(await page.isVisible('.neighbours'))
  assert.ok(await page.isVisible('#comments-title'))
  const meta = await page.textContent('.post-meta')
  assert.match(meta, /分钟读完/)
  assert.match(meta, /次阅读/)

  // Keyboard: the first Tab reaches the skip link, which moves focus to the content.
  const keys = await browser.context.newPage()
  await keys.goto(`${server.base}/post/${blog.longSlug}`)
  await keys.waitForSelector('#post-title')
  await keys.keyboard.press('Tab')
  assert.equal(await keys.evaluate(() => document.activeElement.textContent), '跳到正文')
  await keys.keyboard.press('Enter')
  assert.equal(await keys.evaluate(() => document.activeElement.id), 'main')
  await keys.close()

  // A second visit draws from the view cache while the API is still answering.
  const cached = await browser.context.newPage()
  let release
  const held = new Promise((r) => { release = r })
  await cached.route('**/api/v1/posts?**', async (route) => { await held; await route.continue() })
  await cached.goto(server.base + '/')
  await cached.waitForSelector('.post-card', { timeout: 3000 })
  release()
  await cached.close()

  // Deep link in a fresh tab: the server answers index.html, the browser shows the post.
  const direct = await browser.context.newPage()
  const res = await direct.goto(`${server.base}/post/${blog.posts[2].slug}`)
  assert.equal(res.status(), 200)
  await direct.waitForSelector('#post-title')
  assert.equal(await direct.textContent('#post-title'), blog.posts[2].title)
  await direct.close()

  // Category archive and the lists.
  await page.goto(`${server.base}/category/backend`)
  await page.waitForSelector('.post-card')
  assert.equal(await page.textContent('.page-head h1'), '后端')
  assert.equal(await page.$$eval('.post-card', (e) => e.length), 2)
  await page.goto(`${server.base}/series/db-notes`)
  await page.waitForSelector('.chapter')
  const chapters = await page.$$eval('.chapter .title', (els) => els.map((e) => e.textContent.trim()))
  assert.deepEqual(chapters, ['SQLite 的 WAL 模式到底快在哪里', '一次连接池泄漏的排查笔记'])
  await page.goto(`${server.base}/tags`)
  await page.waitForSelector('.cloud-tag')

  // Not found.
  await page.goto(`${server.base}/no/such/place`)
  await page.waitForSelector('text=这一页走丢了')
  assert.equal(await page.title(), '这一页走丢了 - Fablor')
  await page.goto(`${server.base}/post/no-such-post`)
  await page.waitForSelector('text=这一页走丢了')

  // What a first visit downloads (fresh tab, empty cache is not guaranteed across tabs
  // of one profile, so sizes are taken from the bodies, not from the network).
  for (const [name, path, sel] of [['home', '/', '.post-card'], ['post', `/post/${blog.longSlug}`, '.prose pre']]) {
    const p = await browser.context.newPage()
    const m = await measureLoad(p, server.base + path, (x) => x.waitForSelector(sel))
    await p.close()
    console.log(`     ${name}: JavaScript ${kb(m.js.gzip)} gzip (${kb(m.js.raw)}), CSS ${kb(m.css.gzip)} gzip (${kb(m.css.raw)}), ${m.files.length} files`)
    if (name === 'home') {
      assert.ok(m.js.gzip < 150 * 1024, `home JavaScript under 150 KB gzip: ${kb(m.js.gzip)}`)
      assert.ok(m.css.gzip < 30 * 1024, `home CSS under 30 KB gzip: ${kb(m.css.gzip)}`)
      assert.ok(!m.files.some((f) => /markdown/i.test(f.url)), 'the home page does not load the Markdown renderer')
    }
  }

  // Screenshots for a person to look at.
  await shootBoth(browser, server.base, '/', 'home', (p) => p.waitForSelector('.post-card'))
  await shootBoth(browser, server.base, `/post/${blog.longSlug}`, 'post', (p) => p.waitForSelector('.prose pre'))
  await shootBoth(browser, server.base, '/categories', 'categories', (p) => p.waitForSelector('.item'))

  // Dark mode: the toggle is remembered across loads.
  const dark = await browser.context.newPage()
  await dark.setViewportSize(PHONE)
  await dark.goto(`${server.base}/post/${blog.longSlug}`)
  await dark.waitForSelector('.prose pre')
  await dark.click('button[aria-label="切换到深色模式"]')
  await dark.reload()
  await dark.waitForSelector('.prose pre')
  assert.equal(await dark.evaluate(() => document.documentElement.dataset.theme), 'dark')
  await shot(dark, 'post-360-dark')
  await dark.setViewportSize(DESKTOP)
  await dark.goto(server.base + '/')
  await dark.waitForSelector('.post-card')
  await shot(dark, 'home-desktop-dark')
  await dark.close()
})
