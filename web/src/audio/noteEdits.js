// Editing operations on one track's notes: removing overlapping notes,
// snapping to the song's beats, and snapping to a fixed tempo grid.
import { clampPitch } from './midiFile.js'
import { foldNear, upperMedian } from './musicTheory.js'

export const duration = (n) => n.end - n.start
export const overlapOf = (a, b) => Math.min(a.end, b.end) - Math.max(a.start, b.start)
const byStartThenPitch = (a, b) => a.start - b.start || a.pitch - b.pitch

// Finite numbers for every field; notes without a usable pitch are dropped.
export function normaliseNotes(notes, minLength = 0.05) {
  const out = []
  for (const n of notes ?? []) {
    if (!n || typeof n !== 'object') continue
    const s = Number(n.start)
    const start = Number.isFinite(s) ? s : 0
    const e = Number(n.end)
    const end = e > start ? e : start + minLength
    const pitch = clampPitch(n.pitch, 0)
    if (pitch === 0) continue
    const velocity = n.velocity === undefined || n.velocity === null ? 64 : Number(n.velocity)
    out.push({ pitch, start, end, velocity })
  }
  return out.sort(byStartThenPitch)
}

const samePitchClass = (a, b) => (a - b) % 12 === 0

function removeHarmonyOverlaps(notes) {
  const kept = []
  for (const n of notes) {
    const k = kept.findIndex((o) => overlapOf(o, n) > 0.02 && samePitchClass(o.pitch, n.pitch))
    if (k < 0) kept.push(n)
    else if (n.velocity > kept[k].velocity) kept[k] = n
  }
  return kept.sort(byStartThenPitch)
}

function removeMonoOverlaps(input, gap) {
  const notes = input.map((n) => ({ ...n }))
  for (let i = 1; i < notes.length; i++) notes[i].pitch = foldNear(notes[i].pitch, notes[i - 1].pitch)
  if (notes.length >= 8) {
    const head = notes.slice(0, Math.max(4, Math.floor(notes.length * 0.35))).map((n) => n.pitch)
    const centre = upperMedian(head)
    for (const n of notes) n.pitch = foldNear(n.pitch, centre)
    for (let i = 1; i < notes.length; i++) notes[i].pitch = foldNear(notes[i].pitch, notes[i - 1].pitch)
  }
  for (let i = 1; i + 1 < notes.length; i++) {
    const [p, c, q] = [notes[i - 1].pitch, notes[i].pitch, notes[i + 1].pitch]
    if (Math.abs(c - p) >= 5 && Math.abs(c - q) >= 5 && Math.abs(p - q) <= 3) notes[i].pitch = p
  }
  const kept = []
  for (const n of notes) {
    if (duration(n) < 0.05) continue
    const k = kept[kept.length - 1]
    if (!k) {
      kept.push(n)
      continue
    }
    const clash = overlapOf(k, n) > Math.max(0.02, 0.2 * Math.min(duration(k), duration(n)))
    if (clash || Math.abs(n.start - k.start) < 0.03) {
      if (n.velocity > k.velocity) kept[kept.length - 1] = n
    } else if (Math.abs(n.pitch - k.pitch) <= 1 && n.start - k.end < gap) {
      if (n.velocity >= k.velocity) k.pitch = n.pitch
      k.end = Math.max(k.end, n.end)
      k.velocity = Math.max(k.velocity, n.velocity)
    } else {
      kept.push(n)
    }
  }
  for (const n of kept) n.pitch = Math.min(127, Math.max(0, n.pitch))
  return kept
}

export function removeOverlaps(notes, mode = 'mono', gap = 0.14) {
  const clean = normaliseNotes(notes)
  if (clean.length < 2) return clean
  return mode === 'harmony' ? removeHarmonyOverlaps(clean) : removeMonoOverlaps(clean, gap)
}

// Beats that can be trusted: finite, not negative, sorted, and apart.
export function cleanBeats(beats) {
  const sorted = (beats ?? [])
    .map(Number)
    .filter((b) => Number.isFinite(b) && b >= 0)
    .sort((a, b) => a - b)
  const out = []
  for (const b of sorted) if (out.length === 0 || b - out[out.length - 1] > 0.16) out.push(b)
  return out
}

export function beatPeriod(beats) {
  const gaps = []
  for (let i = 1; i < beats.length; i++) {
    const g = beats[i] - beats[i - 1]
    if (g > 0.22 && g < 1.25) gaps.push(g)
  }
  return gaps.length ? upperMedian(gaps) : 0.5
}

// The beats extended over [0, end] and split into `subdivisions` parts.
export function beatGrid(rawBeats, subdivisions, end) {
  const beats = cleanBeats(rawBeats)
  if (beats.length < 2) return []
  const period = beatPeriod(beats)
  const extended = [...beats]
  for (let t = beats[0] - period; t > -0.25 * period; t -= period) if (t >= 0) extended.push(t)
  const limit = Math.max(end, beats[beats.length - 1]) + 2 * period
  for (let t = beats[beats.length - 1] + period; t <= limit; t += period) extended.push(t)
  const points = cleanBeats(extended)
  const grid = []
  for (let i = 0; i + 1 < points.length; i++)
    for (let k = 0; k < subdivisions; k++)
      grid.push(points[i] + ((points[i + 1] - points[i]) * k) / subdivisions)
  if (points.length) grid.push(points[points.length - 1])
  return grid
}

function nearest(grid, t) {
  let lo = 0
  let hi = grid.length - 1
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1
    if (grid[mid] <= t) lo = mid
    else hi = mid
  }
  return Math.abs(t - grid[lo]) <= Math.abs(grid[hi] - t) ? grid[lo] : grid[hi]
}

export function alignToBeats(notes, beats, subdivisions = 4, minEnd = 0) {
  const clean = cleanBeats(beats)
  if (clean.length < 4 || !notes?.length) return notes
  const latest = Math.max(...notes.map((n) => Number(n.end)).filter(Number.isFinite), 0)
  const grid = beatGrid(clean, subdivisions, Math.max(minEnd, latest))
  if (grid.length < 2) return notes
  const c = Math.max(0.03, (grid[1] - grid[0]) / 2)
  return notes.map((n) => {
    const start = nearest(grid, n.start)
    let end = nearest(grid, start + Math.max(c, n.end - n.start))
    if (end <= start + c / 2) end = start + c
    return { ...n, start, end }
  })
}

export function quantizeToBpm(notes, bpm, subdivisions = 4) {
  const tempo = Number.isFinite(Number(bpm)) ? Math.min(220, Math.max(60, Number(bpm))) : 120
  const step = 60 / tempo / subdivisions
  return (notes ?? []).map((n) => {
    const start = Math.max(0, Math.round(n.start / step) * step)
    const steps = Math.max(1, Math.round(Math.max(0.35 * step, n.end - n.start) / step))
    return { ...n, start, end: start + steps * step }
  })
}
