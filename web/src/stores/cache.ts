// View caches in local storage: {t: written at (ms), v: value} under one versioned prefix.
const PREFIX = 'kelpo:cache:v1:'
export const WEEK_MS = 7 * 24 * 3600 * 1000

export function readCache<T>(key: string, maxAgeMs?: number): T | undefined {
  try {
    const raw = localStorage.getItem(PREFIX + key)
    if (!raw) return undefined
    const entry = JSON.parse(raw) as { t: number; v: T }
    if (typeof entry !== 'object' || entry === null || !('v' in entry)) return undefined
    if (maxAgeMs !== undefined && Date.now() - entry.t > maxAgeMs) return undefined
    return entry.v
  } catch {
    return undefined
  }
}

export function writeCache<T>(key: string, value: T): void {
  try {
    localStorage.setItem(PREFIX + key, JSON.stringify({ t: Date.now(), v: value }))
  } catch {
    // Storage full or disabled: the view still works from the network.
  }
}

export function dropCache(key: string): void {
  try {
    localStorage.removeItem(PREFIX + key)
  } catch {
    /* storage disabled */
  }
}
