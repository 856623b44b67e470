// Document title, description, keywords, Open Graph and Twitter card tags from the view and the settings.
import { watchEffect } from 'vue'
import { flag, site, siteName, text } from '@/stores/site'

export interface MetaInput {
  title?: string
  description?: string
  keywords?: string
  image?: string
  type?: 'website' | 'article'
}

function setNamed(attr: 'name' | 'property', key: string, value: string | null) {
  let el = document.head.querySelector<HTMLMetaElement>(`meta[${attr}="${key}"]`)
  if (value === null || value === '') {
    el?.remove()
    return
  }
  if (!el) {
    el = document.createElement('meta')
    el.setAttribute(attr, key)
    document.head.appendChild(el)
  }
  el.setAttribute('content', value)
}

function absolute(u: string): string {
  if (!u) return ''
  try {
    return new URL(u, location.origin).href
  } catch {
    return u
  }
}

export function applyMeta(m: MetaInput): void {
  const name = siteName()
  const pageTitle = m.title || text('seo_title')
  const sep = typeof site.settings.seo_title_sep === 'string' ? (site.settings.seo_title_sep as string) : ' - '
  const title = pageTitle ? `${pageTitle}${sep || ' - '}${name}` : name
  document.title = title

  const description = m.description || text('seo_description') || text('tagline')
  const keywords = m.keywords || text('seo_keywords')
  setNamed('name', 'description', description)
  setNamed('name', 'keywords', keywords)

  const ogOn = flag('seo_enable_og', true)
  const image = absolute(m.image || text('seo_og_image') || text('site_logo') || text('blogger_avatar'))
  const ogTags: Record<string, string> = {
    'og:title': pageTitle || name,
    'og:description': description,
    'og:type': m.type ?? 'website',
    'og:url': location.href,
    'og:site_name': name,
    'og:locale': 'zh_CN',
    'og:image': image,
  }
  const twTags: Record<string, string> = {
    'twitter:card': image ? 'summary_large_image' : 'summary',
    'twitter:title': pageTitle || name,
    'twitter:description': description,
    'twitter:image': image,
  }
  for (const [k, v] of Object.entries(ogTags)) setNamed('property', k, ogOn ? v : null)
  for (const [k, v] of Object.entries(twTags)) setNamed('name', k, ogOn ? v : null)

  const icon = text('favicon', '/kelpo-logo.png')
  let link = document.head.querySelector<HTMLLinkElement>('link[rel="icon"]')
  if (!link) {
    link = document.createElement('link')
    link.rel = 'icon'
    document.head.appendChild(link)
  }
  if (link.getAttribute('href') !== icon) link.setAttribute('href', icon)
}

// Re-applies whenever the view's input or the settings change.
export function useMeta(input: () => MetaInput): void {
  watchEffect(() => applyMeta(input()))
}
