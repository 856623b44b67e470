// Site settings and navigation, loaded once per page load and kept a week.
import { reactive } from 'vue'
import { contentApi } from '@/api/content'
import type { Page, SiteSettings } from '@/api/types'
import { readCache, writeCache, WEEK_MS } from './cache'

interface SiteCache { settings: SiteSettings; nav: Page[] }
interface Stats { posts: number; series: number }

// Used when the navigation cannot be read: the built-in views in their seeded order.
const fallbackNav: Page[] = [
  ['home', '首页'], ['categories', '分类'], ['series', '系列'], ['guestbook', '留言板'], ['friends', '友链'], ['about', '关于'],
].map(([key, label], i) => ({
  id: -i - 1, slug: `__${key}`, title: label, content_md: '', content_html: '', show_in_nav: true,
  nav_order: i * 10, nav_label: label, status: 'published', is_system: true, system_key: key,
}))

const cached = readCache<SiteCache>('site', WEEK_MS)
const cachedStats = readCache<Stats>('site:stats', WEEK_MS)

export const site = reactive({
  settings: (cached?.settings ?? {}) as SiteSettings,
  nav: (cached?.nav ?? []) as Page[],
  loaded: false,
  stats: cachedStats ?? null as Stats | null,
})

let loading: Promise<void> | null = null

export function loadSite(): Promise<void> {
  if (!loading) {
    loading = (async () => {
      const [s, n] = await Promise.allSettled([contentApi.site(), contentApi.nav()])
      if (s.status === 'fulfilled' && s.value && typeof s.value === 'object') site.settings = s.value
      if (n.status === 'fulfilled' && Array.isArray(n.value)) site.nav = n.value
      else if (!site.nav.length) site.nav = fallbackNav
      site.loaded = true
      if (s.status === 'fulfilled') writeCache<SiteCache>('site', { settings: site.settings, nav: site.nav })
    })()
  }
  return loading
}

let loadingStats: Promise<void> | null = null
export function loadStats(): Promise<void> {
  if (!loadingStats) {
    loadingStats = (async () => {
      const [p, s] = await Promise.allSettled([contentApi.posts({ page: 1, page_size: 1 }), contentApi.series()])
      const stats: Stats = {
        posts: p.status === 'fulfilled' ? p.value.pagination.total : site.stats?.posts ?? 0,
        series: s.status === 'fulfilled' ? s.value.length : site.stats?.series ?? 0,
      }
      site.stats = stats
      writeCache('site:stats', stats)
    })()
  }
  return loadingStats
}

// A text setting when it is a non-empty text, else the default.
export function text(key: string, def = ''): string {
  const v = site.settings[key]
  return typeof v === 'string' && v !== '' ? v : def
}

// A boolean setting when it is a boolean, else the default.
export function flag(key: string, def: boolean): boolean {
  const v = site.settings[key]
  return typeof v === 'boolean' ? v : def
}

export function siteName(): string {
  return text('site_name', 'Fablor')
}

const systemPaths: Record<string, string> = {
  home: '/', categories: '/categories', series: '/series', guestbook: '/guestbook', friends: '/friends', about: '/about',
}

export function navPath(p: Page): string {
  if (p.system_key) return systemPaths[p.system_key] ?? '/'
  return `/p/${encodeURIComponent(p.slug)}`
}

export function navLabel(p: Page): string {
  return p.nav_label || p.title
}
