// Markdown with scripts, event handlers and javascript: links runs nothing.
import { assert, journey, createPost, DESKTOP } from './lib.mjs'

const HOSTILE = [
  '## 看起来很正常',
  '',
  '<script>window.__pwned = "script"</script>',
  '',
  '<img src="/nope.png" onerror="window.__pwned = \'onerror\'" alt="x">',
  '',
  '<svg><script>window.__pwned = "svg"</script></svg>',
  '',
  '<svg onload="window.__pwned = \'svg-onload\'"></svg>',
  '',
  '<iframe src="javascript:parent.__pwned=\'iframe\'"></iframe>',
  '',
  '<a href="javascript:window.__pwned=\'link\'" id="raw-link">原始链接</a>',
  '',
  '[点我](javascript:window.__pwned=\'md-link\')',
  '',
  '<a href="JaVaScRiPt:window.__pwned=\'mixed\'" id="mixed-link">大小写</a>',
  '',
  '<div onclick="window.__pwned=\'click\'" id="clicky">点这里</div>',
  '',
  '<form action="javascript:window.__pwned=\'form\'"><button id="sub">提交</button></form>',
  '',
  '<style>body { display: none !important }</style>',
  '',
  '<details open ontoggle="window.__pwned=\'toggle\'"><summary>展开</summary>内容</details>',
  '',
  '[外部链接](https://example.invalid/page)',
].join('\n')

await journey('hostile Markdown runs no script', async ({ server, browser }) => {
  await createPost(server, { title: '一篇不怀好意的文章', slug: 'hostile', excerpt: '测试', content_md: HOSTILE })
  const page = await browser.page(DESKTOP)
  await page.route(/example\.invalid/, (r) => r.abort())
  await page.goto(`${server.base}/post/hostile`)
  await page.waitForSelector('.prose h2')
  await page.waitForTimeout(500)

  // Try every trigger a reader could pull.
  for (const sel of ['#raw-link', '#mixed-link', '#clicky', '.prose a:has-text("点我")']) {
    const el = await page.$(sel)
    if (el) await el.click({ noWaitAfter: true }).catch(() => {})
  }
  await page.waitForTimeout(300)
  assert.equal(await page.evaluate(() => window.__pwned), undefined, 'no injected code ran')

  const article = await page.$('.prose')
  assert.equal(await article.$$eval('script, iframe, form, style, object, embed', (e) => e.length), 0)
  const attrs = await article.$$eval('*', (els) => els.flatMap((e) => Array.from(e.attributes).map((a) => `${a.name}=${a.value}`)))
  assert.ok(!attrs.some((a) => /^on/i.test(a)), `no event handler attributes: ${attrs.filter((a) => /^on/i.test(a))}`)
  assert.ok(!attrs.some((a) => /javascript:/i.test(a)), `no javascript: addresses: ${attrs.filter((a) => /javascript:/i.test(a))}`)
  assert.ok(await page.isVisible('#post-title'), 'a <style> in the post cannot hide the page')
  const ext = await page.$('.prose a[href^="https://example.invalid"]')
  assert.equal(await ext.getAttribute('rel'), 'noopener noreferrer')
  assert.equal(await ext.getAttribute('target'), '_blank')
  assert.equal(new URL(page.url()).pathname, '/post/hostile', 'still on the post')
}, { bypassCSP: true }) // the sanitiser alone must hold, without the page's security policy behind it
