// The ACE-Step form as it is kept between visits: one JSON record in local
// storage, each member taken back only when it has the right type.
export const FORM_KEY = 'korval.ace.form.v3'

export const DEFAULT_CREATE_CAPTION = '中文电子舞曲，深沉贝斯，合成器主旋律，俱乐部氛围'
export const MODES = ['create', 'cover', 'train']
export const COVER_STYLES = ['keep-vocal', 'full', 'inst']

export function defaultForm() {
  return {
    mode: 'create',
    createCaption: DEFAULT_CREATE_CAPTION,
    coverCaption: '',
    createLyrics: '',
    coverLyrics: '',
    instrumental: true,
    createBpm: 0,
    coverBpm: 0,
    createDuration: 30,
    coverDuration: 0,
    thinking: false,
    coverStrength: 0.85,
    coverStyle: 'keep-vocal',
  }
}

const isNumber = (v) => typeof v === 'number' && Number.isFinite(v)
const CHECKS = {
  mode: (v) => MODES.includes(v),
  createCaption: (v) => typeof v === 'string',
  coverCaption: (v) => typeof v === 'string',
  createLyrics: (v) => typeof v === 'string',
  coverLyrics: (v) => typeof v === 'string',
  instrumental: (v) => typeof v === 'boolean',
  createBpm: isNumber,
  coverBpm: isNumber,
  createDuration: isNumber,
  coverDuration: isNumber,
  thinking: (v) => typeof v === 'boolean',
  coverStrength: isNumber,
  coverStyle: (v) => COVER_STYLES.includes(v),
}

export function readForm(storage = globalThis.localStorage) {
  const form = defaultForm()
  let stored
  try {
    stored = JSON.parse(storage?.getItem(FORM_KEY) ?? 'null')
  } catch {
    return form
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return form
  for (const [name, ok] of Object.entries(CHECKS)) if (ok(stored[name])) form[name] = stored[name]
  // Forms of an older version kept one caption for both modes.
  if (!('createCaption' in stored) && typeof stored.caption === 'string' && stored.mode !== 'cover') {
    form.createCaption = stored.caption
  }
  return form
}

export function writeForm(form, storage = globalThis.localStorage) {
  try {
    storage?.setItem(FORM_KEY, JSON.stringify(form))
  } catch {
    // A full or closed storage only costs the next visit its form.
  }
}
