// With the captcha on for the "comment" scope the form shows the picture and
// requires an answer; with the scope off no captcha field and no captcha members.
import { assert, until, journey, createPost, saveSettings, DESKTOP, shot } from './lib.mjs'

await journey('captcha on comments', async ({ server, browser }) => {
  await createPost(server, { title: '要验证码的文章', slug: 'guarded', excerpt: '验证码', content_md: '正文' })
  const page = await browser.page(DESKTOP)

  // Off by default: no field, no captcha members in the request.
  await page.goto(`${server.base}/post/guarded`)
  await page.waitForSelector('#c-body')
  assert.equal(await page.$('.captcha'), null)
  await page.fill('#c-nick', '访客')
  await page.fill('#c-body', '第一条')
  await page.waitForTimeout(1600)
  const sent = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/comments'))
  await page.click('button:has-text("发表评论")')
  const body = JSON.parse((await sent).postData())
  assert.ok(!('captcha_token' in body) && !('captcha_code' in body) && !('geetest' in body), JSON.stringify(body))
  await page.waitForSelector('.notice-ok')

  // On for comments: the picture shows, an empty answer stops the form.
  await saveSettings(server, { captcha_enabled: true, captcha_scope_comment: true, captcha_type: 'image' })
  await page.reload()
  await page.waitForSelector('.captcha img[src^="data:image/png;base64,"]')
  const first = await page.getAttribute('.captcha img', 'src')
  await page.click('.captcha .pic')
  await until(page, (s) => document.querySelector('.captcha img').getAttribute('src') !== s, first)
  await page.fill('#c-nick', '访客')
  await page.fill('#c-body', '第二条')
  await page.click('button:has-text("发表评论")')
  await page.waitForSelector('.notice-err:has-text("请输入验证码")')

  // A wrong answer is refused by the server and a new picture is drawn.
  const before = await page.getAttribute('.captcha img', 'src')
  await page.fill('#captcha-comment', 'zzzz')
  await page.click('button:has-text("发表评论")')
  await page.waitForSelector('.notice-err:has-text("验证码错误或已过期")')
  await until(page, (s) => document.querySelector('.captcha img').getAttribute('src') !== s, before)
  await shot(page, 'post-captcha-desktop')

  // The guestbook scope is still off: its form shows no captcha.
  await page.goto(`${server.base}/guestbook`)
  await page.waitForSelector('#g-body')
  assert.equal(await page.$('.captcha'), null)
}, { config: 'ratelimit:\n  comment_per_min: 100' }) // several submissions from one address
