// The one way to the JSON API: the envelope, the errors and one shared token refresh.
const BASE = '/api/v1'

export class ApiError extends Error {
  code: number
  status: number
  constructor(message: string, code: number, status: number) {
    super(message)
    this.name = 'ApiError'
    this.code = code
    this.status = status
  }
}

type Query = Record<string, string | number | boolean | undefined | null>

export interface RequestOptions {
  query?: Query
  body?: unknown
  form?: FormData
  signal?: AbortSignal
}

function url(path: string, query?: Query): string {
  let u = BASE + path
  if (query) {
    const qs = new URLSearchParams()
    for (const [k, v] of Object.entries(query)) {
      if (v !== undefined && v !== null && v !== '') qs.set(k, String(v))
    }
    const s = qs.toString()
    if (s) u += (u.includes('?') ? '&' : '?') + s
  }
  return u
}

// A renewed access token arrives in the answer's body only (the cookie keeps the old one),
// so admin calls carry it in the header from then on. Kept in memory, never stored.
let accessToken = ''
export function setAccessToken(token: string): void {
  accessToken = token
}

async function send<T>(method: string, path: string, opts: RequestOptions): Promise<T> {
  const init: RequestInit = { method, credentials: 'include', signal: opts.signal, headers: {} }
  if (accessToken && path.startsWith('/admin/')) (init.headers as Record<string, string>).Authorization = `Bearer ${accessToken}`
  if (opts.form) {
    init.body = opts.form
  } else if (opts.body !== undefined) {
    init.body = JSON.stringify(opts.body)
    ;(init.headers as Record<string, string>)['Content-Type'] = 'application/json'
  }
  let res: Response
  try {
    res = await fetch(url(path, opts.query), init)
  } catch (e) {
    if ((e as Error).name === 'AbortError') throw e
    throw new ApiError('网络连接失败，请稍后重试', 0, 0)
  }
  let env: { code?: number; message?: string; data?: T } | null = null
  try {
    env = await res.json()
  } catch {
    env = null
  }
  if (res.ok && env && (env.code === 0 || env.code === undefined)) return env.data as T
  throw new ApiError(env?.message || `请求失败 (${res.status})`, env?.code ?? res.status, res.status)
}

// Calls that fail with 401 together wait for one refresh.
let refreshing: Promise<boolean> | null = null
function refreshOnce(): Promise<boolean> {
  if (!refreshing) {
    refreshing = send<{ access_token?: string }>('POST', '/admin/auth/refresh', {})
      .then((pair) => {
        if (pair?.access_token) accessToken = pair.access_token
        return true
      })
      .catch(() => false)
      .finally(() => {
        setTimeout(() => { refreshing = null }, 0)
      })
  }
  return refreshing
}

// Called when a signed-in session cannot be renewed (the router sends the owner to the login view).
let onSignedOut: (() => void) | null = null
export function setSignedOutHandler(fn: () => void): void {
  onSignedOut = fn
}

export async function request<T>(method: string, path: string, opts: RequestOptions = {}): Promise<T> {
  try {
    return await send<T>(method, path, opts)
  } catch (e) {
    if (e instanceof ApiError && e.status === 401 && !path.startsWith('/admin/auth/')) {
      if (await refreshOnce()) return send<T>(method, path, opts)
      // The first error is what the caller sees; admin calls also lead to the login view.
      if (path.startsWith('/admin/') && onSignedOut) onSignedOut()
    }
    throw e
  }
}

export const api = {
  get: <T>(path: string, query?: Query, signal?: AbortSignal) => request<T>('GET', path, { query, signal }),
  post: <T>(path: string, body?: unknown) => request<T>('POST', path, { body: body ?? {} }),
  put: <T>(path: string, body?: unknown) => request<T>('PUT', path, { body }),
  patch: <T>(path: string, body?: unknown) => request<T>('PATCH', path, { body }),
  del: <T>(path: string) => request<T>('DELETE', path),
  upload: <T>(path: string, form: FormData) => request<T>('POST', path, { form }),
}

export function errorText(e: unknown): string {
  if (e instanceof ApiError) return e.message
  if (e instanceof Error && e.message) return e.message
  return '请求失败'
}
