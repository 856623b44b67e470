// A visitor likes a post once and comments: waiting for review by default, shown
// at once when review is off; replies nest under their thread.
import { assert, journey, createPost, saveSettings, shootBoth, DESKTOP } from './lib.mjs'

await journey('like and comment', async ({ server, browser }) => {
  await createPost(server, { title: '可以点赞的文章', slug: 'likeable', excerpt: '点个赞吧', content_md: '## 正文\n\n写点什么。' })
  const page = await browser.page(DESKTOP)
  await page.goto(`${server.base}/post/likeable`)
  await page.waitForSelector('.like')

  // Like: the count from the answer, the cookie set, remembered across loads.
  assert.equal((await page.textContent('.like .count')).trim(), '0')
  await page.click('.like')
  await page.waitForSelector('.like.liked')
  assert.equal((await page.textContent('.like .count')).trim(), '1')
  const cookies = await browser.context.cookies(server.base)
  const visitor = cookies.find((c) => c.name === 'visitor_id')
  assert.ok(visitor && visitor.value.length >= 16, 'visitor_id cookie set')
  assert.equal(visitor.sameSite, 'Lax')
  const liked = await page.evaluate(() => JSON.parse(localStorage.getItem('liked_posts')))
  assert.ok(liked.likeable > 0)
  await page.reload()
  await page.waitForSelector('.like.liked')
  assert.ok(await page.isDisabled('.like'))

  // Comment with the default review switch: pending, not shown.
  await page.waitForSelector('text=还没有评论，来做第一个吧')
  await page.fill('#c-nick', '路人甲')
  await page.fill('#c-body', '写得真好，学到了。')
  await page.waitForTimeout(1600) // a human takes a moment; quicker submissions are refused
  await page.click('button:has-text("发表评论")')
  await page.waitForSelector('text=评论已提交，等待博主审核通过后显示')
  assert.ok(await page.isVisible('text=还没有评论，来做第一个吧'))

  // Review off: the comment shows at once; a reply nests under it with its "@".
  await saveSettings(server, { comment_need_review: false })
  await page.fill('#c-body', '第二条评论，这次不用审核。')
  await page.click('button:has-text("发表评论")')
  await page.waitForSelector('text=评论已发布')
  await page.waitForSelector('.thread .content:has-text("第二条评论")')
  await page.click('.thread .reply-btn')
  await page.waitForSelector('text=回复 @路人甲')
  await page.fill('#c-nick', '路人乙')
  await page.fill('#c-body', '同意楼上。')
  await page.click('button:has-text("发表评论")')
  await page.waitForSelector('.replies .content:has-text("同意楼上。")')
  assert.match(await page.textContent('.replies .content'), /@路人甲/)

  // A missing nickname stops before any request.
  await page.fill('#c-nick', '')
  await page.fill('#c-body', '没有昵称')
  await page.click('button:has-text("发表评论")')
  await page.waitForSelector('.notice-err:has-text("请填写昵称")')

  await shootBoth(browser, server.base, '/post/likeable', 'post-comments', (p) => p.waitForSelector('.replies'))
}, { config: 'ratelimit:\n  comment_per_min: 100' }) // several submissions from one address
