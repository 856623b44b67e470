// The browser's visitor identity for likes, and the posts this browser has liked.
const VISITOR = 'visitor_id'
const LIKED = 'liked_posts'

function randomId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  return Math.random().toString(36).slice(2) + Date.now().toString(36) + Math.random().toString(36).slice(2)
}

export function ensureVisitorId(): string {
  let id = ''
  try { id = localStorage.getItem(VISITOR) || '' } catch { /* storage disabled */ }
  if (!id) {
    id = randomId()
    try { localStorage.setItem(VISITOR, id) } catch { /* storage disabled */ }
  }
  const secure = location.protocol === 'https:' ? '; Secure' : ''
  document.cookie = `${VISITOR}=${encodeURIComponent(id)}; path=/; max-age=31536000; SameSite=Lax${secure}`
  return id
}

function likedMap(): Record<string, number> {
  try {
    const v = JSON.parse(localStorage.getItem(LIKED) || '{}')
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {}
  } catch {
    return {}
  }
}

export function hasLiked(slug: string): boolean {
  return slug in likedMap()
}

export function markLiked(slug: string): void {
  const m = likedMap()
  m[slug] = Date.now()
  try { localStorage.setItem(LIKED, JSON.stringify(m)) } catch { /* storage disabled */ }
}
