// How the pages read a pack summary's status and dates.

export const IN_REVIEW_STATUSES = ['pending_review', 'pending', 'reviewing']

export function isInReview(status) {
  return IN_REVIEW_STATUSES.includes(status)
}

// The first ten characters of the last change, else of the hand-in date.
export function packDate(pack) {
  const text = pack?.updated_at || pack?.submitted_at || ''
  return text ? text.slice(0, 10) : '-'
}

export function dateOnly(text) {
  return String(text ?? '').slice(0, 10)
}

export function statusBadgeClass(status) {
  if (status === 'published') return 'badge-green'
  if (isInReview(status)) return 'badge-orange'
  return 'badge-gray'
}

export function countPacks(packs) {
  const list = Array.isArray(packs) ? packs : []
  return {
    total: list.length,
    draft: list.filter((p) => p.status === 'draft').length,
    inReview: list.filter((p) => isInReview(p.status)).length,
    published: list.filter((p) => p.status === 'published').length,
  }
}

// Where a click on a pack leads: the packs page with the pack's id.
export function packPageLocation(pack) {
  return { name: 'packs', query: { id: String(pack.id) } }
}
