// How far the reader is through an element, 0 to 1, updated once per frame while scrolling.
import { onBeforeUnmount, onMounted, ref, type Ref } from 'vue'

export function useReadingProgress(target: Ref<HTMLElement | null>) {
  const progress = ref(0)
  let frame = 0
  const measure = () => {
    frame = 0
    const el = target.value
    if (!el) return
    const rect = el.getBoundingClientRect()
    const total = rect.height - window.innerHeight
    const done = -rect.top
    progress.value = total <= 0 ? (rect.top < 0 ? 1 : 0) : Math.min(1, Math.max(0, done / total))
  }
  const onScroll = () => {
    if (!frame) frame = requestAnimationFrame(measure)
  }
  onMounted(() => {
    window.addEventListener('scroll', onScroll, { passive: true })
    window.addEventListener('resize', onScroll, { passive: true })
    onScroll()
  })
  onBeforeUnmount(() => {
    window.removeEventListener('scroll', onScroll)
    window.removeEventListener('resize', onScroll)
    if (frame) cancelAnimationFrame(frame)
  })
  return { progress, refresh: onScroll }
}
