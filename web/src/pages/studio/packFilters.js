// The packs list's title search and status filter.
import { IN_REVIEW_STATUSES } from '../../frame/packStatus.js'

export const STATUS_FILTERS = [
  { value: 'all', label: '全部状态', statuses: null },
  { value: 'draft', label: '草稿', statuses: ['draft'] },
  { value: 'review', label: '审核中', statuses: IN_REVIEW_STATUSES },
  { value: 'published', label: '已发布', statuses: ['published'] },
]

// The search text is used as typed, untrimmed, and compared without case.
export function filterPacks(packs, search, filterValue) {
  const needle = String(search ?? '').toLowerCase()
  const statuses = STATUS_FILTERS.find((f) => f.value === filterValue)?.statuses ?? null
  return (Array.isArray(packs) ? packs : []).filter(
    (p) =>
      (needle === '' ||
        String(p.title ?? '')
          .toLowerCase()
          .includes(needle)) &&
      (statuses === null || statuses.includes(p.status)),
  )
}
