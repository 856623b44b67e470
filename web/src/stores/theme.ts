// Light or dark: the system's choice until the reader picks one, which is remembered.
import { ref } from 'vue'

const KEY = 'kelpo:theme'
type Theme = 'light' | 'dark'

function stored(): Theme | null {
  try {
    const v = localStorage.getItem(KEY)
    return v === 'light' || v === 'dark' ? v : null
  } catch {
    return null
  }
}

const media = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null
export const theme = ref<Theme>(stored() ?? (media?.matches ? 'dark' : 'light'))

function apply() {
  document.documentElement.dataset.theme = theme.value
}

export function initTheme(): void {
  apply()
  media?.addEventListener('change', (e) => {
    if (!stored()) {
      theme.value = e.matches ? 'dark' : 'light'
      apply()
    }
  })
}

export function toggleTheme(): void {
  theme.value = theme.value === 'dark' ? 'light' : 'dark'
  try { localStorage.setItem(KEY, theme.value) } catch { /* storage disabled */ }
  apply()
}
