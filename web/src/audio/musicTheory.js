// Names and scales shared by every page that shows or makes notes.

export const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']

export const MAJOR_STEPS = [0, 2, 4, 5, 7, 9, 11]
export const MINOR_STEPS = [0, 2, 3, 5, 7, 8, 10]

export const sectionRoleLabels = { low: '铺垫', rise: '推进', peak: '高潮', fall: '回落' }

export const pitchClass = (pitch) => ((Math.round(pitch) % 12) + 12) % 12

// 60 is "C4".
export function noteName(pitch) {
  return NOTE_NAMES[pitchClass(pitch)] + (Math.floor(pitch / 12) - 1)
}

export function keyName(key, mode) {
  const k = Number.isFinite(Number(key)) ? pitchClass(Number(key)) : 0
  return `${NOTE_NAMES[k]} ${mode === 'minor' ? 'minor' : 'major'}`
}

export function scaleSteps(mode) {
  return mode === 'minor' ? [...MINOR_STEPS] : [...MAJOR_STEPS]
}

export const midiToHz = (pitch) => 440 * Math.pow(2, (pitch - 69) / 12)
export const hzToMidi = (hz) => 69 + 12 * Math.log2(hz / 440)

// Moves a pitch by whole octaves until it lies within 6 semitones of ref.
export function foldNear(pitch, ref) {
  let p = pitch
  while (p - ref > 6) p -= 12
  while (ref - p > 6) p += 12
  return p
}

// Moves a pitch by whole octaves into [lo, hi] where an octave fits there.
export function foldInto(pitch, lo, hi) {
  let p = pitch
  while (p > hi && p - 12 >= lo) p -= 12
  while (p < lo && p + 12 <= hi) p += 12
  return p
}

const circular = (a, b) => {
  const d = Math.abs(a - b) % 12
  return Math.min(d, 12 - d)
}

// Index of the scale step closest to a pitch class (relative to the key).
export function closestStepIndex(rel, steps) {
  let best = 0
  for (let i = 1; i < steps.length; i++) if (circular(rel, steps[i]) < circular(rel, steps[best])) best = i
  return best
}

// Snaps a pitch to the key's scale when it lies within the tolerance of a
// step; the result stays within 6 semitones of where it started.
export function snapToScale(pitch, key, mode, tolerance) {
  const steps = mode === 'minor' ? MINOR_STEPS : MAJOR_STEPS
  const rel = (((pitch - key) % 12) + 12) % 12
  const step = steps[closestStepIndex(rel, steps)]
  if (circular(rel, step) > tolerance) return pitch
  const snapped = pitch - rel + step
  return foldNear(snapped, pitch)
}

export const upperMedian = (values) => {
  if (values.length === 0) return undefined
  const s = [...values].sort((a, b) => a - b)
  return s[Math.floor(s.length / 2)]
}
