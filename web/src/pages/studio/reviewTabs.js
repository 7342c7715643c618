// The reviews page's tabs: which packs each one counts and which it shows.

export const REVIEW_TABS = [
  { value: 'all', label: '全部' },
  { value: 'pending_review', label: '审核中' },
  { value: 'published', label: '已发布' },
  { value: 'rejected', label: '已驳回' },
  { value: 'hidden', label: '已隐藏' },
]

export function handedIn(packs) {
  return (Array.isArray(packs) ? packs : []).filter((p) => !!p.submitted_at)
}

// A status tab counts over the whole list, handed in or not, so its count can
// exceed the number of cards it shows.
export function tabCount(packs, tab) {
  if (tab === 'all') return handedIn(packs).length
  return (Array.isArray(packs) ? packs : []).filter((p) => p.status === tab).length
}

export function tabCards(packs, tab) {
  const list = handedIn(packs)
  return tab === 'all' ? list : list.filter((p) => p.status === tab)
}

export function tabLabel(packs, tab) {
  const n = tabCount(packs, tab.value)
  return n > 0 ? `${tab.label} (${n})` : tab.label
}

export function reviewBadgeClass(status) {
  switch (status) {
    case 'published':
      return 'badge-green'
    case 'pending_review':
      return 'badge-orange'
    case 'rejected':
      return 'badge-red'
    default:
      return 'badge-gray'
  }
}

export function reviewMark(status) {
  switch (status) {
    case 'published':
      return 'tick'
    case 'rejected':
      return 'cross'
    case 'pending_review':
      return 'clock'
    case 'hidden':
      return 'hidden'
    default:
      return 'document'
  }
}
