// Pack summaries as get_packs answers them.
export function pack(id, status, extra = {}) {
  return {
    id,
    title: `Pack ${id}`,
    status,
    status_label:
      { draft: '草稿', pending_review: '审核中', published: '已发布', rejected: '已驳回', hidden: '已隐藏' }[
        status
      ] ?? status,
    category_name: 'Loops',
    updated_at: '2026-09-01 10:00:00',
    submitted_at: '',
    published_at: '',
    editable: true,
    review_note: '',
    ...extra,
  }
}
