// What the piano roll shows, computed from its inputs: the current track's
// notes, tempo, length, beat lines, pitch rows and where each note is drawn.
import { clampPitch } from './midiFile.js'

export const KEY_WIDTH = 52
export const ROW_HEIGHT = 20
export const RULER_HEIGHT = 24
export const BEATS_PER_BAR = 4
export const MIN_PX_PER_BEAT = 10
export const MAX_PX_PER_BEAT = 160

export function displayNotes(notes) {
  const out = []
  for (const n of notes ?? []) {
    if (!n) continue
    const pitch = clampPitch(n.pitch, 0)
    if (pitch === 0) continue
    const s = Number(n.start)
    const start = Number.isFinite(s) ? s : 0
    const e = Number(n.end)
    out.push({ ...n, pitch, start, end: e > start ? e : start + 0.08 })
  }
  return out
}

export function tempoOf(inputBpm, score) {
  const b = Number(inputBpm)
  if (b > 0) return b
  const s = Number(score?.bpm)
  return s > 0 ? s : 120
}

export function lengthSec(notes, beat, durationSec) {
  const last = notes.reduce((m, n) => Math.max(m, n.end), 0)
  return Math.max(16 * beat, Number(durationSec) > 0 ? Number(durationSec) : 0, last)
}

export function beatList(inputBeats, fixedGrid, length, beat) {
  const given = (inputBeats ?? [])
    .map(Number)
    .filter((b) => Number.isFinite(b) && b >= 0)
    .sort((a, b) => a - b)
  if (given.length >= 4 && !fixedGrid) return given
  const out = []
  for (let t = 0; t <= length + beat + 1e-9; t += beat) out.push(t)
  return out
}

export function pitchRange(notes) {
  if (!notes.length) return { low: 36, high: 84 }
  const lo = Math.min(...notes.map((n) => n.pitch))
  const hi = Math.max(...notes.map((n) => n.pitch))
  return { low: Math.max(0, lo - 3), high: Math.min(127, hi + 3) }
}

export function canvasSize({ playhead, length, beat, pxPerBeat, range }) {
  const rows = range.high - range.low + 1
  const span = Math.max(Number(playhead) || 0, length)
  return {
    width: Math.max(480, Math.ceil(span / beat) * pxPerBeat + 48),
    height: RULER_HEIGHT + Math.max(160, rows * ROW_HEIGHT),
  }
}

export const timeToX = (t, beat, pxPerBeat) => (t / beat) * pxPerBeat
export const xToTime = (x, beat, pxPerBeat) => (x / pxPerBeat) * beat

export function noteRect(n, range, beat, pxPerBeat) {
  return {
    x: timeToX(n.start, beat, pxPerBeat),
    y: RULER_HEIGHT + (range.high - n.pitch) * ROW_HEIGHT + 1,
    w: Math.max(3, timeToX(n.end - n.start, beat, pxPerBeat)),
    h: ROW_HEIGHT - 2,
  }
}

const touches = (r, box) =>
  r.x < box.x + box.w && r.x + r.w > box.x && r.y < box.y + box.h && r.y + r.h > box.y

// Indices of the notes a selection rectangle touches.
export function notesInBox(notes, box, range, beat, pxPerBeat) {
  const out = []
  notes.forEach((n, i) => touches(noteRect(n, range, beat, pxPerBeat), box) && out.push(i))
  return out
}

// The topmost (last drawn) note under a point, or -1.
export function noteAt(notes, x, y, range, beat, pxPerBeat) {
  for (let i = notes.length - 1; i >= 0; i--) {
    const r = noteRect(notes[i], range, beat, pxPerBeat)
    if (x >= r.x && x <= r.x + r.w && y >= r.y && y <= r.y + r.h) return i
  }
  return -1
}

export function fitPxPerBeat(viewWidth, length, beat) {
  const beats = Math.max(1, length / beat)
  return Math.min(120, Math.max(12, Math.max(200, viewWidth - 24) / beats))
}

export const clampZoom = (ppb) => Math.min(MAX_PX_PER_BEAT, Math.max(MIN_PX_PER_BEAT, ppb))

export const isOverlapTrack = (name) => /chord|pad|harmony|和弦/i.test(String(name ?? ''))

export function formatClock(sec) {
  const s = Math.max(0, Math.floor(Number(sec) || 0))
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

export const soundingAt = (notes, t) => notes.filter((n) => n.start <= t && n.end > t)
