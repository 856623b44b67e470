// Search from the header and from the address; empty and missing results.
import { assert, journey, shootBoth, DESKTOP, PHONE } from './lib.mjs'
import { seedBlog } from './seed.mjs'

await journey('search', async ({ server, browser }) => {
  await seedBlog(server)
  const page = await browser.page(DESKTOP)
  await page.goto(server.base + '/')
  await page.waitForSelector('.post-card')

  await page.fill('#site-search', '连接池')
  await page.press('#site-search', 'Enter')
  await page.waitForURL(/\/search\?q=/)
  await page.waitForSelector('.post-card')
  const titles = await page.$$eval('.post-card .title', (els) => els.map((e) => e.textContent.trim()))
  assert.deepEqual(titles, ['一次连接池泄漏的排查笔记'])
  assert.match(await page.textContent('.result-line'), /共找到 1 篇文章/)
  assert.equal(await page.title(), '搜索：连接池 - Fablor')

  // From the address, a word found only in the body.
  await page.goto(`${server.base}/search?q=${encodeURIComponent('麻雀')}`)
  await page.waitForSelector('.post-card')
  assert.deepEqual(await page.$$eval('.post-card .title', (els) => els.map((e) => e.textContent.trim())), ['在阳台种番茄的第一个夏天'])

  // Nothing found, and no query at all.
  await page.fill('#search-q', '不存在的词语')
  await page.press('#search-q', 'Enter')
  await page.waitForSelector('text=没有找到与“不存在的词语”相关的文章')
  await page.goto(`${server.base}/search`)
  await page.waitForSelector('text=想找点什么？')

  // On the phone the search sits in the menu.
  const phone = await browser.context.newPage()
  await phone.setViewportSize(PHONE)
  await phone.goto(server.base + '/')
  await phone.waitForSelector('.post-card')
  assert.ok(!(await phone.isVisible('#site-search')))
  await phone.click('button[aria-label="菜单"]')
  await phone.fill('#site-search', 'WAL')
  await phone.press('#site-search', 'Enter')
  await phone.waitForSelector('.post-card')
  assert.ok(!(await phone.isVisible('#site-nav .nav-link')), 'the menu closes after searching')
  await phone.close()

  await shootBoth(browser, server.base, `/search?q=${encodeURIComponent('数据库')}`, 'search', (p) => p.waitForSelector('.post-card'))
})
