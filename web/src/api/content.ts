import { api } from './client'
import type { Category, ListData, Page, PostCard, PostDetail, Series, SeriesDetail, SiteSettings, Tag } from './types'

export const contentApi = {
  site: () => api.get<SiteSettings>('/site'),
  nav: () => api.get<Page[]>('/nav'),
  pages: () => api.get<Page[]>('/pages'),
  page: (slug: string) => api.get<Page>(`/pages/${encodeURIComponent(slug)}`),
  posts: (q: { page?: number; page_size?: number; category?: string; tag?: string }) =>
    api.get<ListData<PostCard>>('/posts', q),
  top: () => api.get<PostCard[]>('/posts/top'),
  post: (slug: string) => api.get<PostDetail>(`/posts/${encodeURIComponent(slug)}`),
  search: (q: string, page = 1) => api.get<ListData<PostCard> | { items: PostCard[]; total: number }>('/search', { q, page }),
  categories: () => api.get<Category[]>('/categories'),
  tags: () => api.get<Tag[]>('/tags'),
  series: () => api.get<Series[]>('/series'),
  seriesDetail: (slug: string) => api.get<SeriesDetail>(`/series/${encodeURIComponent(slug)}`),
}
