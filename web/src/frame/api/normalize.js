// Small argument normalisations shared by the command wrappers. Optional
// arguments travel as JSON null when absent, never left out.

export function trimmedOrNull(value) {
  if (value === undefined || value === null) return null
  const t = String(value).trim()
  return t === '' ? null : t
}

export function orNull(value) {
  return value === undefined ? null : value
}

export function nonEmptyOrNull(value) {
  return value === undefined || value === null || value === '' ? null : value
}
