// A small, realistic blog for the journeys: categories, tags, a series and posts
// with long Chinese text, headings, lists, tables and code.
import { admin, createPost } from './lib.mjs'

const LONG_POST = `写这篇笔记的起因很简单：线上服务在凌晨两点突然开始超时，而日志里只有一行含糊的 \`context deadline exceeded\`。排查了整整一个晚上，最后发现问题出在连接池上。这里把过程和结论记下来，给以后的自己，也给碰到同样问题的你。

## 现象

接口的 P99 延迟从平时的 80 毫秒涨到了 3 秒以上，但 CPU 和内存都很平稳。数据库那边的慢查询日志是空的，说明 SQL 本身并不慢。

> 当所有指标都正常、只有延迟不正常的时候，多半是某个地方在**排队**。

几个关键的观察：

- 超时集中在流量高峰，低峰期完全正常；
- 重启服务后能好一阵子，然后又慢慢变差；
- 数据库连接数一直卡在一个整数上，不多不少。

## 定位

先把连接池的状态打出来。下面这段代码每十秒输出一次池子的统计：

\`\`\`go
func watchPool(db *sql.DB) {
	ticker := time.NewTicker(10 * time.Second)
	defer ticker.Stop()
	for range ticker.C {
		s := db.Stats()
		log.Printf("open=%d inuse=%d idle=%d wait=%d waitDuration=%s",
			s.OpenConnections, s.InUse, s.Idle, s.WaitCount, s.WaitDuration)
	}
}
\`\`\`

输出很快说明了问题：\`inuse\` 一直等于上限，\`wait\` 在持续增长。也就是说，请求都在等一个空闲连接。

| 指标 | 高峰期 | 低峰期 |
|---|---|---|
| OpenConnections | 20 | 20 |
| InUse | 20 | 3 |
| WaitCount 增量 | 1,200/分钟 | 0 |

## 原因

顺着调用栈往回找，发现有一处事务在出错时没有回滚：

\`\`\`ts
async function transfer(from: string, to: string, amount: number) {
  const tx = await db.begin()
  await tx.query('UPDATE accounts SET balance = balance - $1 WHERE id = $2', [amount, from])
  if (amount > LIMIT) throw new Error('超出限额') // 连接就此泄漏
  await tx.query('UPDATE accounts SET balance = balance + $1 WHERE id = $2', [amount, to])
  await tx.commit()
}
\`\`\`

每次抛出异常，这个连接就再也回不到池子里。泄漏得很慢，所以重启之后能撑一阵。

## 修复

改法很朴素：用 \`try/finally\` 保证事务一定结束。顺手把池子的等待时间也接进了监控：

\`\`\`bash
# 临时观察：每秒看一次数据库里来自本服务的连接
watch -n 1 "mysql -e \\"SELECT COUNT(*) FROM information_schema.processlist WHERE user='app'\\""
\`\`\`

## 小结

1. 延迟高而资源平稳，先怀疑排队；
2. 连接池的统计信息值得常驻在监控里；
3. 每一个 \`begin\` 都要有它的 \`commit\` 或 \`rollback\`，写进代码审查的清单里。

慢慢来，比较快。`

const POSTS = [
  ['一次连接池泄漏的排查笔记', 'pool-leak', '线上接口在高峰期超时，日志里只有一行含糊的错误。顺着连接池的统计一路找到了一处没有回滚的事务。', 'backend', ['go', 'database'], LONG_POST],
  ['在阳台种番茄的第一个夏天', 'tomato-summer', '从一粒种子到第一颗红果子，用了九十三天。记录一下浇水、搭架子和跟鸟抢果子的日常。', 'life', ['gardening'], '今年春天在阳台上种了三盆番茄。\n\n## 发芽\n\n播种后第六天冒出了两片子叶，绿得发亮。\n\n## 搭架\n\n长到膝盖高时，用竹竿和麻绳搭了个简易的架子。\n\n## 收获\n\n第一颗果子红的那天，被麻雀抢先啄了一口。'],
  ['Vue 3 组合式函数的几个小习惯', 'vue-composables', '把逻辑拆成 use 开头的小函数之后，组件清爽了很多。这里总结几个让组合式函数更好用的习惯。', 'frontend', ['vue', 'typescript'], '## 只返回需要的东西\n\n```ts\nexport function useCounter(start = 0) {\n  const n = ref(start)\n  const inc = () => n.value++\n  return { n, inc }\n}\n```\n\n## 副作用要能清理\n\n在 `onBeforeUnmount` 里移除监听器。'],
  ['读《长安的荔枝》', 'lychee-of-changan', '一颗荔枝从岭南到长安，要跑五千里路。马伯庸把一道圣旨写成了一部职场小说。', 'life', ['reading'], '## 故事\n\n小吏李善德接到了一个不可能完成的任务。\n\n## 感想\n\n真正难的从来不是事情本身，而是事情周围的人。'],
  ['SQLite 的 WAL 模式到底快在哪里', 'sqlite-wal', '默认的回滚日志每次提交都要写两遍数据。换成 WAL 之后，读写可以并行，提交也便宜了。', 'backend', ['database'], '## 回滚日志\n\n写之前先把旧页复制一份。\n\n## WAL\n\n新页追加到日志末尾，读者照旧读数据库文件。\n\n```sql\nPRAGMA journal_mode = WAL;\nPRAGMA synchronous = NORMAL;\n```'],
  ['周末骑车去了趟海边', 'ride-to-sea', '六十公里，逆风，一路上吃了两个烧饼。海是灰蓝色的，风很大，但值得。', 'life', [], '出发时天还没亮。\n\n## 路上\n\n过了收费站之后就是一路的逆风。\n\n## 海边\n\n海是灰蓝色的。'],
  ['用 CSS 变量做深色模式', 'css-dark-mode', '颜色全部走变量，深色模式只需要换一组值。再加一个记在本地存储里的开关，就够用了。', 'frontend', ['css'], '## 变量\n\n```css\n:root { --bg: #fff; --text: #222; }\n:root[data-theme="dark"] { --bg: #111; --text: #ddd; }\n```\n\n## 开关\n\n记住读者的选择。'],
]

export async function seedBlog(server) {
  const cats = {}
  for (const [name, slug, description, sort_order] of [
    ['后端', 'backend', '服务端、数据库与排障记录', 1],
    ['前端', 'frontend', '浏览器里的那些事', 2],
    ['生活', 'life', '书、植物和路上的风景', 3],
  ]) cats[slug] = await admin(server, 'POST', '/categories', { name, slug, description, sort_order })
  const tags = {}
  for (const [name, slug] of [['Go', 'go'], ['数据库', 'database'], ['Vue', 'vue'], ['TypeScript', 'typescript'], ['CSS', 'css'], ['读书', 'reading'], ['园艺', 'gardening']]) {
    tags[slug] = await admin(server, 'POST', '/tags', { name, slug })
  }
  const series = await admin(server, 'POST', '/series', { name: '数据库踩坑记', slug: 'db-notes', description: '和数据库打交道时踩过的坑，一篇一个。', cover_url: '' })

  const posts = []
  // Oldest first, so the first entry is the newest post on the home page.
  const base = Date.parse('2026-11-01T08:00:00Z')
  for (let i = POSTS.length - 1; i >= 0; i--) {
    const [title, slug, excerpt, cat, tagSlugs, md] = POSTS[i]
    const inSeries = tagSlugs.includes('database')
    const p = await createPost(server, {
      title, slug, excerpt, content_md: md, category_id: cats[cat].id,
      tag_ids: tagSlugs.map((t) => tags[t].id),
      series_id: inSeries ? series.id : null, series_order: inSeries ? (slug === 'pool-leak' ? 2 : 1) : null,
      published_at: new Date(base + (POSTS.length - i) * 86400000 * 3).toISOString(),
    })
    posts.unshift(p)
  }
  return { cats, tags, series, posts, longSlug: 'pool-leak' }
}
