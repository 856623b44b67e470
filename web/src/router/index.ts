import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import { loadSite, site, text } from '@/stores/site'
import SiteLayout from '@/layouts/SiteLayout.vue'
import { auth, checkAuth, markSignedOut } from '@/stores/auth'
import { setSignedOutHandler } from '@/api/client'

// The panel lives in its own chunks: nothing of it loads on public pages.
const admin = (name: string) => () => import(`@/views/admin/${name}.vue`)
const adminRoutes: RouteRecordRaw[] = [
  { path: '/admin/login', name: 'admin-login', component: admin('LoginView'), meta: { public: true } },
  {
    path: '/admin',
    component: () => import('@/layouts/AdminLayout.vue'),
    children: [
      { path: '', name: 'admin', component: admin('DashboardView'), meta: { title: '概览' } },
      { path: 'posts', name: 'admin-posts', component: admin('PostsView'), meta: { title: '文章' } },
      { path: 'posts/new', name: 'admin-post-new', component: admin('PostEditView'), meta: { title: '写文章' } },
      { path: 'posts/:id/edit', name: 'admin-post-edit', component: admin('PostEditView'), meta: { title: '编辑文章' } },
      { path: 'pages', name: 'admin-pages', component: admin('PagesView'), meta: { title: '页面' } },
      { path: 'pages/new', name: 'admin-page-new', component: admin('PageEditView'), meta: { title: '新建页面' } },
      { path: 'pages/:id/edit', name: 'admin-page-edit', component: admin('PageEditView'), meta: { title: '编辑页面' } },
      { path: 'taxonomy', name: 'admin-taxonomy', component: admin('TaxonomyAdminView'), meta: { title: '分类标签' } },
      { path: 'media', name: 'admin-media', component: admin('MediaView'), meta: { title: '媒体库' } },
      { path: 'comments', name: 'admin-comments', component: admin('CommentsView'), meta: { title: '评论' } },
      { path: 'guestbook', name: 'admin-guestbook', component: admin('GuestbookAdminView'), meta: { title: '留言' } },
      { path: 'friends', name: 'admin-friends', component: admin('FriendsAdminView'), meta: { title: '友链' } },
      { path: 'settings', name: 'admin-settings', component: admin('SettingsView'), meta: { title: '设置' } },
      { path: 'system', name: 'admin-system', component: admin('SystemView'), meta: { title: '系统更新' } },
    ],
  },
]

const routes: RouteRecordRaw[] = [
  ...adminRoutes,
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

// An expired session that cannot be renewed: back to the login view, then here again.
setSignedOutHandler(() => {
  markSignedOut()
  const here = router.currentRoute.value
  if (here.path.startsWith('/admin') && here.name !== 'admin-login') {
    router.replace({ name: 'admin-login', query: { redirect: here.fullPath } })
  }
})

let firstPublic = true
router.beforeEach(async (to) => {
  if (to.path.startsWith('/admin')) {
    if (to.meta.public) return true
    if (!auth.user) await checkAuth(true)
    if (!auth.user) return { name: 'admin-login', query: { redirect: to.fullPath } }
    return true
  }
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
