// Whether the blog's owner is signed in in this browser (the access token is a cookie).
import { reactive } from 'vue'
import { interactApi } from '@/api/interact'
import { setAccessToken } from '@/api/client'

const HINT = 'kelpo:signed-in'

export const auth = reactive({
  user: null as null | { id: number; username: string; nickname: string },
  checked: false,
})

let checking: Promise<void> | null = null

// Asks the server once per page load. Public views ask only when this browser has signed in
// before, so visitors never trigger a failing call.
export function checkAuth(force = false): Promise<void> {
  let hinted = false
  try { hinted = localStorage.getItem(HINT) === '1' } catch { /* storage disabled */ }
  if (!force && !hinted) {
    auth.checked = true
    return Promise.resolve()
  }
  if (!checking) {
    checking = interactApi.me()
      .then((u) => { auth.user = u })
      .catch(() => {
        auth.user = null
        try { localStorage.removeItem(HINT) } catch { /* storage disabled */ }
      })
      .finally(() => { auth.checked = true })
  }
  return checking
}

// After a logout (or a session that cannot be renewed) the next check asks the server again.
export function markSignedOut(): void {
  setAccessToken('')
  auth.user = null
  checking = null
  try { localStorage.removeItem(HINT) } catch { /* storage disabled */ }
}

export function markSignedIn(): void {
  try { localStorage.setItem(HINT, '1') } catch { /* storage disabled */ }
}
