// A view's data: shown from the cache at once, replaced when the API answers.
import { ref, watch, type Ref, type WatchSource } from 'vue'
import { errorText } from '@/api/client'
import { readCache, writeCache } from '@/stores/cache'

export function useCached<T>(key: () => string | null, fetcher: () => Promise<T>, deps?: WatchSource[]) {
  const data = ref<T | null>(null) as Ref<T | null>
  const loading = ref(true)
  const error = ref('')
  let seq = 0
  const load = async () => {
    const mine = ++seq
    const k = key()
    error.value = ''
    const hit = k ? readCache<T>(k) : undefined
    data.value = hit ?? null
    loading.value = hit === undefined
    try {
      const fresh = await fetcher()
      if (mine !== seq) return
      data.value = fresh
      if (k) writeCache(k, fresh)
    } catch (e) {
      if (mine !== seq) return
      error.value = errorText(e)
      if (hit === undefined) data.value = null
    } finally {
      if (mine === seq) loading.value = false
    }
  }
  if (deps) watch(deps, load)
  load()
  return { data, loading, error, reload: load }
}
