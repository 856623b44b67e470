// Settings drive the page: the site name in the title, Open Graph tags switched
// off, the home layout, and the canonical-origin redirect.
import { assert, until, journey, saveSettings, createPost, DESKTOP, shot } from './lib.mjs'

async function ogTags(page) {
  return page.$$eval('head meta', (els) => els
    .map((e) => e.getAttribute('property') || e.getAttribute('name') || '')
    .filter((n) => n.startsWith('og:') || n.startsWith('twitter:')))
}

await journey('settings: title, Open Graph, layout, canonical origin', async ({ server, browser }) => {
  await createPost(server, { title: '第一篇', slug: 'first', excerpt: '你好，世界。', content_md: '## 开始\n\n你好。', cover_url: '/kelpo-logo.png' })
  const page = await browser.page(DESKTOP)

  // Defaults: Open Graph on.
  await page.goto(`${server.base}/post/first`)
  await page.waitForSelector('#post-title')
  assert.equal(await page.title(), '第一篇 - Fablor')
  let tags = await ogTags(page)
  assert.ok(tags.includes('og:title') && tags.includes('twitter:card'), `OG tags present: ${tags}`)
  assert.equal(await page.getAttribute('meta[property="og:title"]', 'content'), '第一篇')
  assert.equal(await page.getAttribute('meta[name="twitter:card"]', 'content'), 'summary_large_image')
  assert.equal(await page.getAttribute('meta[name="description"]', 'content'), '你好，世界。')

  // A new site name and title separator show in the title after a reload (the
  // settings are cached in the browser; a fresh load asks the server again).
  await saveSettings(server, { site_name: '山间小记', seo_title_sep: ' | ', seo_enable_og: false, tagline: '慢慢写' })
  await page.reload()
  await page.waitForSelector('#post-title')
  await until(page, () => document.title === '第一篇 | 山间小记')
  assert.equal(await page.textContent('.brand-name'), '山间小记')
  tags = await ogTags(page)
  assert.deepEqual(tags, [], `no Open Graph or Twitter tags once switched off: ${tags}`)

  // Pages without their own title: the site name alone; the description falls back to the tagline.
  await page.goto(server.base + '/')
  await until(page, () => document.title === '山间小记')
  assert.equal(await page.getAttribute('meta[name="description"]', 'content'), '慢慢写')
  assert.deepEqual(await ogTags(page), [])

  // Layout and list style from the settings; hero texts from the settings.
  await saveSettings(server, { home_layout: 'triple', post_list_style: 'list', blogger_name: '山人', show_categories: true })
  await page.reload()
  await page.waitForSelector('.layout-triple .profile')
  assert.equal(await page.textContent('.profile .name'), '山人')
  assert.ok(!(await page.$('.hero')), 'triple has no hero')
  await shot(page, 'home-triple-desktop')
  await saveSettings(server, { home_layout: 'spotlight', hero_title_highlight: '慢慢读', show_latest: false })
  await page.reload()
  await page.waitForSelector('.layout-spotlight .hero')
  assert.match(await page.textContent('.hero-title'), /把日子写成慢慢读的样子。/)
  assert.ok(!(await page.$('#latest-title')), 'latest posts switched off')

  // One canonical address: opened on 127.0.0.1 with site_url on localhost, the
  // browser moves there, keeping the path.
  await saveSettings(server, { site_url: `http://localhost:${server.port}` })
  const fresh = await browser.context.newPage()
  await fresh.goto(`${server.base}/post/first?x=1`)
  await fresh.waitForURL(`http://localhost:${server.port}/post/first?x=1`)
  await fresh.waitForSelector('#post-title')
  await fresh.close()
})
