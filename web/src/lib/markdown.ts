// Markdown to safe HTML in the browser: markdown-it with heading anchors and highlight.js,
// then DOMPurify, so raw HTML in a post cannot run anything.
import MarkdownIt from 'markdown-it'
import type Token from 'markdown-it/lib/token.mjs'
import DOMPurify from 'dompurify'
import hljs from 'highlight.js/lib/core'
import bash from 'highlight.js/lib/languages/bash'
import c from 'highlight.js/lib/languages/c'
import cpp from 'highlight.js/lib/languages/cpp'
import css from 'highlight.js/lib/languages/css'
import diff from 'highlight.js/lib/languages/diff'
import dockerfile from 'highlight.js/lib/languages/dockerfile'
import go from 'highlight.js/lib/languages/go'
import ini from 'highlight.js/lib/languages/ini'
import java from 'highlight.js/lib/languages/java'
import javascript from 'highlight.js/lib/languages/javascript'
import json from 'highlight.js/lib/languages/json'
import kotlin from 'highlight.js/lib/languages/kotlin'
import markdown from 'highlight.js/lib/languages/markdown'
import nginx from 'highlight.js/lib/languages/nginx'
import php from 'highlight.js/lib/languages/php'
import python from 'highlight.js/lib/languages/python'
import rust from 'highlight.js/lib/languages/rust'
import shell from 'highlight.js/lib/languages/shell'
import sql from 'highlight.js/lib/languages/sql'
import typescript from 'highlight.js/lib/languages/typescript'
import xml from 'highlight.js/lib/languages/xml'
import yaml from 'highlight.js/lib/languages/yaml'

const langs = { bash, c, cpp, css, diff, dockerfile, go, ini, java, javascript, json, kotlin, markdown, nginx, php, python, rust, shell, sql, typescript, xml, yaml }
for (const [name, def] of Object.entries(langs)) hljs.registerLanguage(name, def)
hljs.registerAliases(['sh', 'zsh', 'console'], { languageName: 'bash' })
hljs.registerAliases(['js', 'mjs', 'jsx', 'vue'], { languageName: 'javascript' })
hljs.registerAliases(['ts', 'tsx'], { languageName: 'typescript' })
hljs.registerAliases(['html', 'svg'], { languageName: 'xml' })
hljs.registerAliases(['py'], { languageName: 'python' })
hljs.registerAliases(['golang'], { languageName: 'go' })
hljs.registerAliases(['rs'], { languageName: 'rust' })
hljs.registerAliases(['yml'], { languageName: 'yaml' })
hljs.registerAliases(['toml', 'conf'], { languageName: 'ini' })
hljs.registerAliases(['md'], { languageName: 'markdown' })
hljs.registerAliases(['c++', 'cc', 'h', 'hpp'], { languageName: 'cpp' })

export interface Heading { level: number; id: string; text: string }
export interface Rendered { html: string; headings: Heading[] }

function escapeHtml(s: string): string {
  return s.replace(/[&<>"']/g, (ch) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[ch]!)
}

// Anchor ids that keep CJK text readable in the address bar.
function slugify(text: string): string {
  const s = text.trim().toLowerCase()
    .replace(/[^\p{L}\p{N}_\s-]/gu, '')
    .replace(/\s+/g, '-')
    .replace(/-+/g, '-')
    .replace(/^-|-$/g, '')
  return s || 'section'
}

function codeBlock(code: string, lang: string): string {
  const name = (lang || '').trim().split(/\s+/)[0].toLowerCase()
  const known = name !== '' && !!hljs.getLanguage(name)
  const body = known ? hljs.highlight(code, { language: name, ignoreIllegals: true }).value : escapeHtml(code)
  const label = name ? `<span class="code-lang">${escapeHtml(name)}</span>` : ''
  const cls = known ? ` class="hljs language-${escapeHtml(name)}"` : ' class="hljs"'
  return `<div class="code-block">${label}<pre><code${cls}>${body}</code></pre></div>\n`
}

const md: MarkdownIt = new MarkdownIt({ html: true, linkify: true, typographer: false })
md.renderer.rules.fence = (tokens, idx) => codeBlock(tokens[idx].content, tokens[idx].info)
md.renderer.rules.code_block = (tokens, idx) => codeBlock(tokens[idx].content, '')

// Headings get ids and a small anchor link; the list of headings feeds the table of contents.
md.core.ruler.push('heading_ids', (state) => {
  const used = new Map<string, number>()
  const headings: Heading[] = []
  const tokens: Token[] = state.tokens
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i]
    if (t.type !== 'heading_open') continue
    const inline = tokens[i + 1]
    const text = inline.children?.filter((c) => c.type === 'text' || c.type === 'code_inline').map((c) => c.content).join('') ?? inline.content
    let id = slugify(text)
    const n = used.get(id) ?? 0
    used.set(id, n + 1)
    if (n > 0) id = `${id}-${n}`
    t.attrSet('id', id)
    headings.push({ level: Number(t.tag.slice(1)), id, text: text.trim() })
  }
  state.env.headings = headings
  return true
})

md.renderer.rules.heading_close = (tokens, idx) => {
  const open = tokens[idx - 2]
  const id = open?.attrGet('id')
  const level = Number(tokens[idx].tag.slice(1))
  const anchor = id && level >= 2 && level <= 3 ? `<a class="heading-anchor" href="#${escapeHtml(id)}" aria-hidden="true" tabindex="-1">#</a>` : ''
  return `${anchor}</${tokens[idx].tag}>\n`
}

let hooked = false
function hookPurify() {
  if (hooked) return
  hooked = true
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A') {
      const href = node.getAttribute('href') || ''
      let external = false
      try {
        const u = new URL(href, location.href)
        external = (u.protocol === 'http:' || u.protocol === 'https:') && u.origin !== location.origin
      } catch {
        external = false
      }
      if (external) {
        node.setAttribute('target', '_blank')
        node.setAttribute('rel', 'noopener noreferrer')
      }
    }
    if (node.tagName === 'IMG') {
      node.setAttribute('loading', 'lazy')
      node.setAttribute('decoding', 'async')
    }
  })
}

export function renderMarkdown(src: string): Rendered {
  hookPurify()
  const env: { headings?: Heading[] } = {}
  const raw = md.render(src || '', env)
  const html = DOMPurify.sanitize(raw, {
    ADD_ATTR: ['target'],
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed'],
  }) as string
  return { html, headings: env.headings ?? [] }
}
