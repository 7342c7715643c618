// The Suno models the forms offer, and how older names map onto them.

export const SUNO_MODELS = Object.freeze([
  { value: 'V6', label: 'V6（推荐）' },
  { value: 'V6_WILD', label: 'V6 Wild' },
  { value: 'V6_MINI', label: 'V6 Mini' },
  { value: 'V5_5', label: 'V5.5（已废弃）' },
  { value: 'V5', label: 'V5（已废弃）' },
  { value: 'V4_5ALL', label: 'V4.5 ALL（已废弃）' },
  { value: 'V4_5PLUS', label: 'V4.5+（已废弃）' },
  { value: 'V4_5', label: 'V4.5（已废弃）' },
  { value: 'V4', label: 'V4（已废弃）' },
])

export const DEFAULT_SUNO_MODEL = 'V6'

const VALUES = new Set(SUNO_MODELS.map((m) => m.value))
const ALIASES = {
  V3_5: 'V4',
  'V3.5': 'V4',
  'chirp-v3-5': 'V4',
  'V4.5': 'V4_5PLUS',
  'V4.5PLUS': 'V4_5PLUS',
  'V4.5+': 'V4_5PLUS',
  'V4.5ALL': 'V4_5ALL',
  V4_5All: 'V4_5ALL',
  'V5.5': 'V5_5',
}

export function normaliseSunoModel(value, fallback = DEFAULT_SUNO_MODEL) {
  const text = typeof value === 'string' ? value.trim() : ''
  if (VALUES.has(text)) return text
  return ALIASES[text] ?? fallback
}

const WITH_DURATION = new Set(['V6', 'V6_WILD', 'V6_MINI', 'V5_5'])
export function modelSupportsDuration(model) {
  return WITH_DURATION.has(model)
}
