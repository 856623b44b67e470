// Guestbook messages show at once by default; friend links list and the
// application form answers.
import { assert, journey, admin, shootBoth, DESKTOP } from './lib.mjs'

await journey('guestbook and friends', async ({ server, browser }) => {
  const page = await browser.page(DESKTOP)
  await page.goto(`${server.base}/guestbook`)
  await page.waitForSelector('text=还没有留言，来做第一个吧')
  await page.fill('#g-nick', '老朋友')
  await page.fill('#g-site', 'https://example.invalid')
  await page.fill('#g-body', '路过，留个脚印。')
  await page.click('button:has-text("留言")')
  await page.waitForSelector('text=留言成功，谢谢你来过')
  await page.waitForSelector('.entry .content:has-text("路过，留个脚印。")')

  await admin(server, 'POST', '/friends', { name: '隔壁小站', url: 'https://example.invalid/', avatar: '', description: '住在隔壁的朋友', sort_order: 0 })
  await page.goto(`${server.base}/friends`)
  await page.waitForSelector('.friend')
  assert.equal(await page.textContent('.friend .name'), '隔壁小站')
  await page.fill('#f-name', '我的小站')
  await page.fill('#f-url', 'https://me.example.invalid')
  await page.fill('#f-desc', '写点东西的地方')
  await page.click('button:has-text("提交申请")')
  await page.waitForSelector('text=申请已提交，博主审核通过后会出现在这里')

  await shootBoth(browser, server.base, '/guestbook', 'guestbook', (p) => p.waitForSelector('.entry'))
}, { config: 'ratelimit:\n  comment_per_min: 100' }) // several submissions from one address
