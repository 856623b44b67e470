// Calls of the administration panel (all under /admin, behind the access token).
import { api } from './client'
import type { Brief, CaptchaFields, Category, FriendLink, GuestbookEntry, ListData, Page, Post, PostCard, Series, Tag } from './types'

export interface AdminUser { id: number; username: string; nickname: string; avatar_url: string; email: string; last_login_at: string | null }
export interface Dashboard {
  total_posts: number; published_posts: number; draft_posts: number; total_views: number
  total_comments: number; pending_comments: number; pending_friend_apps?: number
}
export interface AdminPostCard extends PostCard { status: string; updated_at?: string; scheduled_at?: string | null }
export interface PostBody {
  title: string; slug: string; excerpt: string; content_md: string; cover_url: string
  category_id: number | null; series_id: number | null; series_order: number | null; tag_ids: number[]
  status: string; is_top: boolean; is_original: boolean; source_name: string; source_url: string
  allow_comment: boolean; scheduled_at: string | null; published_at: string | null
}
export interface AdminPost extends Post { tags?: Brief[]; series_order?: number }
export interface SettingRow { key: string; value: string; group_name: string; is_public: boolean }
export interface SettingItem { key: string; value: string; group: string; is_public: boolean }
export interface Media { id: number; url: string; filename?: string; original_name?: string; size?: number; mime_type?: string; created_at?: string }
export interface AdminComment {
  id: number; post_id: number; post_title?: string; post_slug?: string; parent_id?: number | null
  nickname: string; email: string; website: string; content: string; status: string; is_admin: boolean; ip?: string; created_at: string
}
export interface FriendApp { id: number; name: string; url: string; avatar: string; description: string; status: string; created_at: string }
export interface PageBody { title: string; slug: string; content_md: string; show_in_nav: boolean; nav_order: number; nav_label: string; status: string }
export interface SystemInfo { version: string; [k: string]: unknown }

export const adminApi = {
  login: (body: { username: string; password: string } & CaptchaFields) => api.post<{ admin: AdminUser; access_token?: string }>('/admin/auth/login', body),
  logout: () => api.post('/admin/auth/logout'),
  dashboard: () => api.get<Dashboard>('/admin/dashboard'),

  posts: (q: { page: number; page_size: number; status?: string; keyword?: string }) => api.get<ListData<AdminPostCard>>('/admin/posts', q),
  post: (id: number) => api.get<AdminPost>(`/admin/posts/${id}`),
  createPost: (b: PostBody) => api.post<AdminPost>('/admin/posts', b),
  updatePost: (id: number, b: PostBody) => api.put<AdminPost>(`/admin/posts/${id}`, b),
  setTop: (id: number, is_top: boolean) => api.patch(`/admin/posts/${id}/top`, { is_top }),
  setTaxonomy: (id: number, b: { category_id?: number | null; series_id?: number | null; series_order?: number | null; tag_ids?: number[]; fields: string[] }) =>
    api.patch(`/admin/posts/${id}/taxonomy`, { tag_ids: [], ...b }),
  deletePost: (id: number) => api.del(`/admin/posts/${id}`),
  checkSlug: (slug: string, id: number) => api.get<{ taken: boolean }>('/admin/posts/check-slug', { slug, id }),

  categories: () => api.get<Category[]>('/admin/categories'),
  tags: () => api.get<Tag[]>('/admin/tags'),
  series: () => api.get<Series[]>('/admin/series'),
  createTerm: (kind: 'categories' | 'tags' | 'series', body: { name: string; slug?: string; description?: string }) => api.post<Brief>(`/admin/${kind}`, body),
  deleteTerm: (kind: 'categories' | 'tags' | 'series', id: number) => api.del(`/admin/${kind}/${id}`),

  settings: () => api.get<SettingRow[]>('/admin/settings'),
  saveSettings: (items: SettingItem[]) => api.put('/admin/settings', { items }),

  media: (page = 1) => api.get<ListData<Media>>('/admin/media', { page }),
  upload: (file: File) => {
    const f = new FormData()
    f.append('file', file)
    return api.upload<Media>('/admin/media/upload', f)
  },
  deleteMedia: (id: number) => api.del(`/admin/media/${id}`),

  comments: (q: { status?: string; page: number; page_size: number }) => api.get<ListData<AdminComment>>('/admin/comments', q),
  setCommentStatus: (ids: number[], status: string) => api.patch('/admin/comments/status', { ids, status }),
  replyComment: (id: number, content: string) => api.post(`/admin/comments/${id}/reply`, { content }),
  deleteComment: (id: number) => api.del(`/admin/comments/${id}`),

  guestbook: (page = 1) => api.get<ListData<GuestbookEntry>>('/admin/guestbook', { page, all: 1 }),
  setGuestbookStatus: (id: number, status: string) => api.patch(`/admin/guestbook/${id}/status`, { status }),
  deleteGuestbook: (id: number) => api.del(`/admin/guestbook/${id}`),

  friends: () => api.get<FriendLink[]>('/admin/friends'),
  createFriend: (b: Partial<FriendLink>) => api.post<FriendLink>('/admin/friends', b),
  updateFriend: (id: number, b: Partial<FriendLink>) => api.put<FriendLink>(`/admin/friends/${id}`, b),
  deleteFriend: (id: number) => api.del(`/admin/friends/${id}`),
  friendApps: (status: string) => api.get<ListData<FriendApp>>('/admin/friend-apps', { status, page: 1, page_size: 50 }),
  approveApp: (id: number) => api.post(`/admin/friend-apps/${id}/approve`),
  rejectApp: (id: number) => api.post(`/admin/friend-apps/${id}/reject`),
  deleteApp: (id: number) => api.del(`/admin/friend-apps/${id}`),

  pages: () => api.get<Page[]>('/admin/pages'),
  page: (id: number) => api.get<Page>(`/admin/pages/${id}`),
  createPage: (b: PageBody) => api.post<Page>('/admin/pages', b),
  updatePage: (id: number, b: PageBody) => api.put<Page>(`/admin/pages/${id}`, b),
  setNav: (id: number, b: { show_in_nav: boolean; nav_order: number; nav_label: string }) => api.patch(`/admin/pages/${id}/nav`, b),
  deletePage: (id: number) => api.del(`/admin/pages/${id}`),

  systemInfo: () => api.get<SystemInfo>('/admin/system/info'),
  checkUpdate: () => api.get<{ has_update?: boolean; latest?: string; version?: string; [k: string]: unknown }>('/admin/system/check-update'),
  onlineUpdate: (version: string) => api.post('/admin/system/online-update', { version }),
  uploadUpdate: (file: File) => {
    const f = new FormData()
    f.append('file', file)
    return api.upload('/admin/system/update', f)
  },
}

// Lists that may come back as a bare array or as a paged object.
export function itemsOf<T>(v: T[] | ListData<T> | null | undefined): T[] {
  if (!v) return []
  return Array.isArray(v) ? v : v.items ?? []
}
