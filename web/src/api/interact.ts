import { api } from './client'
import type { CaptchaConfig, CaptchaFields, CommentNode, FriendLink, GuestbookEntry, ListData } from './types'

export interface CommentReq extends CaptchaFields {
  nickname: string
  email: string
  website: string
  content: string
  parent_id?: number
  honeypot: string
  elapsed_ms: number
}
export interface GuestbookReq extends CaptchaFields { nickname: string; website: string; content: string; honeypot: string }
export interface FriendApplyReq extends CaptchaFields { name: string; url: string; avatar: string; description: string }

export const interactApi = {
  like: (slug: string) => api.post<{ liked: boolean; count: number }>(`/posts/${encodeURIComponent(slug)}/like`),
  comments: (slug: string) => api.get<CommentNode[]>(`/posts/${encodeURIComponent(slug)}/comments`),
  comment: (slug: string, body: CommentReq) => api.post<{ status: string }>(`/posts/${encodeURIComponent(slug)}/comments`, body),
  guestbook: (page = 1) => api.get<ListData<GuestbookEntry>>('/guestbook', { page }),
  sign: (body: GuestbookReq) => api.post<{ status: string }>('/guestbook', body),
  friends: () => api.get<FriendLink[]>('/friends'),
  applyFriend: (body: FriendApplyReq) => api.post<{ status: string }>('/friends/apply', body),
  captchaConfig: () => api.get<CaptchaConfig>('/captcha/config'),
  captchaImage: () => api.get<{ token: string; image: string }>('/captcha/image'),
  me: () => api.get<{ id: number; username: string; nickname: string }>('/admin/auth/me'),
}
