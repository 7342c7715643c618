// The pack editor's form: its empty state, how a loaded pack fills it, the
// checks before a save, and the track list's JSON text.

export const LINK_PROVIDERS = [
  { value: 'baidu', label: '百度网盘' },
  { value: 'aliyun', label: '阿里云盘' },
  { value: 'quark', label: '夸克网盘' },
  { value: '123pan', label: '123网盘' },
  { value: 'lanzou', label: '蓝奏云' },
  { value: 'other', label: '其他' },
]

export const ACCESS_TYPES = [
  { value: 'free', label: '免费下载', note: '所有用户均可获取' },
  { value: 'vip', label: 'VIP 专属', note: '仅会员可获取' },
]

// Every member is text: the native side sends the members as form fields.
export function emptyPackForm() {
  return {
    id: '0',
    title: '',
    category_id: '0',
    access_type: 'free',
    summary: '',
    tags: '',
    cover_image: '',
    link1_provider: 'baidu',
    link1_url: '',
    link1_extract_code: '',
    link2_provider: 'baidu',
    link2_url: '',
    link2_extract_code: '',
    tracklist_json: '[]',
  }
}

// The stored list as text; nothing stored at all reads as an empty list.
export function tracklistJsonOf(value) {
  if (value === null || value === undefined || value === false || value === 0 || value === '') return '[]'
  return JSON.stringify(value)
}

const text = (v) => (typeof v === 'string' ? v : '')
const integerText = (v, absent) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : absent)

// The record names the extraction codes link1_code and link2_code; the form
// sends them back under their save names.
export function packFormFromRecord(record) {
  const r = record ?? {}
  return {
    id: integerText(r.id, '0'),
    title: text(r.title),
    category_id: integerText(r.category_id, '0'),
    access_type: text(r.access_type) || 'free',
    summary: text(r.summary),
    tags: text(r.tags),
    cover_image: text(r.cover_image),
    link1_provider: text(r.link1_provider) || 'baidu',
    link1_url: text(r.link1_url),
    link1_extract_code: text(r.link1_code),
    link2_provider: text(r.link2_provider) || 'baidu',
    link2_url: text(r.link2_url),
    link2_extract_code: text(r.link2_code),
    tracklist_json: tracklistJsonOf(r.tracklist),
  }
}

// The first failing check's banner text, or '' when the form may be saved.
export function packFormProblem(form) {
  if (String(form.title ?? '').trim() === '') return '请填写资源包标题'
  if (!form.category_id || form.category_id === '0') return '请选择分类'
  if (String(form.link1_url ?? '').trim() === '') return '请填写下载链接 1'
  return ''
}

// A track with its uploaded clip's address: an existing preview_url keeps its
// place, a new one comes last.
export function withPreviewUrl(track, url) {
  return { ...track, preview_url: url }
}
