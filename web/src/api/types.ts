export interface Brief { id: number; name: string; slug: string }

export interface PostCard {
  id: number
  slug: string
  title: string
  excerpt: string
  cover_url: string
  category?: Brief
  tags?: Brief[]
  series?: Brief
  series_order?: number
  is_top: boolean
  is_original: boolean
  view_count: number
  like_count: number
  comment_count: number
  reading_time: number
  word_count: number
  published_at: string | null
}

export interface Post extends Omit<PostCard, 'tags'> {
  content_md?: string
  content_html?: string
  category_id: number | null
  series_id: number | null
  status: string
  source_name: string
  source_url: string
  allow_comment: boolean
  scheduled_at: string | null
  created_at: string
  updated_at: string
  tags?: Brief[]
}

export interface PostDetail { post: Post; prev?: PostCard; next?: PostCard }

export interface Pagination { page: number; page_size: number; total: number; total_pages: number }
export interface ListData<T> { items: T[]; pagination: Pagination }

export interface Category { id: number; name: string; slug: string; description: string; sort_order: number; post_count: number }
export interface Tag { id: number; name: string; slug: string; post_count: number }
export interface Series { id: number; name: string; slug: string; description: string; cover_url: string; post_count: number }
export interface SeriesDetail { series: Series; posts: Post[] }

export interface Page {
  id: number
  slug: string
  title: string
  content_md: string
  content_html: string
  show_in_nav: boolean
  nav_order: number
  nav_label: string
  status: string
  is_system: boolean
  system_key: string
}

export interface CommentNode {
  id: number
  nickname: string
  website: string
  content: string
  is_admin: boolean
  reply_to_nickname: string
  created_at: string
  replies?: CommentNode[]
}

export interface GuestbookEntry { id: number; nickname: string; website: string; content: string; status: string; is_admin: boolean; created_at: string }
export interface FriendLink { id: number; name: string; url: string; avatar: string; description: string; sort_order: number }

export interface CaptchaConfig { enabled: boolean; type: 'image' | 'geetest'; scopes: Record<string, boolean>; geetest_id: string }
export interface CaptchaFields { captcha_token?: string; captcha_code?: string; geetest?: Record<string, string> }

export type SiteSettings = Record<string, unknown>
