// Small helpers shared by the admin views.
const STATUS: Record<string, string> = {
  published: '已发布', draft: '草稿', scheduled: '定时', archived: '已归档',
  pending: '待审核', approved: '已通过', rejected: '已拒绝', spam: '垃圾',
}
export function statusLabel(s: string): string {
  return STATUS[s] ?? s
}

export function localTime(iso: string | null | undefined): string {
  if (!iso) return ''
  const d = new Date(iso)
  if (isNaN(d.getTime())) return ''
  const p = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`
}

// <input type="datetime-local"> holds the owner's local time; the server gets UTC.
export function toLocalInput(iso: string | null | undefined): string {
  if (!iso) return ''
  const d = new Date(iso)
  if (isNaN(d.getTime()) || d.getFullYear() < 1971) return ''
  return localTime(iso).replace(' ', 'T')
}
export function fromLocalInput(v: string): string | null {
  if (!v) return null
  const d = new Date(v)
  return isNaN(d.getTime()) ? null : d.toISOString().replace(/\.\d{3}Z$/, 'Z')
}

// The slug a title suggests: lower case, runs of other characters become "-".
export function slugFromTitle(title: string): string {
  return title.toLowerCase().replace(/[^a-z0-9_\u4e00-\u9fa5]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 100)
}

// Characters of the text without Markdown marks and white space.
export function countChars(md: string): number {
  const text = md
    .replace(/```[^\n]*\n?/g, '')
    .replace(/!\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/^\s{0,3}(#{1,6}|>|[-*+]|\d+\.)\s+/gm, '')
    .replace(/[*_~`#>|]/g, '')
    .replace(/\s+/g, '')
  return [...text].length
}
