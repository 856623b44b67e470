import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import { loadSite, site, text } from '@/stores/site'
import SiteLayout from '@/layouts/SiteLayout.vue'

const routes: RouteRecordRaw[] = [
  {
    path: '/',
    component: SiteLayout,
    children: [
      { path: '', name: 'home', component: () => import('@/views/HomeView.vue') },
      { path: 'post/:slug', name: 'post', component: () => import('@/views/PostView.vue') },
      { path: 'categories', name: 'categories', component: () => import('@/views/TaxonomyView.vue'), props: { kind: 'categories' } },
      { path: 'tags', name: 'tags', component: () => import('@/views/TaxonomyView.vue'), props: { kind: 'tags' } },
      { path: 'series', name: 'series', component: () => import('@/views/TaxonomyView.vue'), props: { kind: 'series' } },
      { path: 'category/:slug', name: 'category', component: () => import('@/views/ArchiveView.vue'), props: (r) => ({ kind: 'category', slug: r.params.slug }) },
      { path: 'tag/:slug', name: 'tag', component: () => import('@/views/ArchiveView.vue'), props: (r) => ({ kind: 'tag', slug: r.params.slug }) },
      { path: 'series/:slug', name: 'series-detail', component: () => import('@/views/SeriesView.vue') },
      { path: 'search', name: 'search', component: () => import('@/views/SearchView.vue') },
      { path: 'about', name: 'about', component: () => import('@/views/PageView.vue'), props: { slug: '__about', about: true } },
      { path: 'friends', name: 'friends', component: () => import('@/views/FriendsView.vue') },
      { path: 'guestbook', name: 'guestbook', component: () => import('@/views/GuestbookView.vue') },
      { path: 'p/:slug', name: 'page', component: () => import('@/views/PageView.vue'), props: (r) => ({ slug: r.params.slug }) },
      { path: ':rest(.*)*', name: 'not-found', component: () => import('@/views/NotFoundView.vue') },
    ],
  },
]

export const router = createRouter({
  history: createWebHistory(),
  routes,
  scrollBehavior(to, from, saved) {
    if (saved) return saved
    if (to.hash) return { el: to.hash, top: 80 }
    if (to.path === from.path) return false
    return { top: 0 }
  },
})

// One canonical address: the configured site origin. True when the browser is sent there.
function toCanonical(fullPath: string): boolean {
  const configured = text('site_url')
  if (!configured) return false
  try {
    const origin = new URL(configured).origin
    if (origin !== 'null' && origin !== location.origin) {
      location.replace(origin + fullPath)
      return true
    }
  } catch {
    /* not an address: ignore */
  }
  return false
}

let firstPublic = true
router.beforeEach(async (to) => {
  if (to.path.startsWith('/admin')) return true
  if (!firstPublic) return true
  firstPublic = false
  // With settings from an earlier visit the page renders at once and they refresh
  // behind it (a changed address still moves the browser); a first visit waits.
  if (Object.keys(site.settings).length) {
    loadSite().then(() => toCanonical(location.pathname + location.search + location.hash))
    return !toCanonical(to.fullPath)
  }
  await loadSite()
  return !toCanonical(to.fullPath)
})
