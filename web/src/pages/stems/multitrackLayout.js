// The stem multitrack's rules apart from its component: colours, sizes,
// the time ruler, waveform peaks and which stems can be heard.

import { peaksOf as waveformPeaks } from '../../audio/waveformPeaks.js'

export const RULER_HEIGHT = 24
export const LABEL_WIDTH = 128
export const PEAK_BUCKETS = 1200

const ROLE_COLOURS = {
  drums: '#f59e0b',
  bass: '#3b82f6',
  vocals: '#22c55e',
  guitar: '#a855f7',
  piano: '#ec4899',
  other: '#94a3b8',
}
const SPARE_COLOURS = [
  '#34d399',
  '#60a5fa',
  '#f472b6',
  '#fbbf24',
  '#a78bfa',
  '#2dd4bf',
  '#fb923c',
  '#e879f9',
  '#4ade80',
  '#38bdf8',
]

export const colourFor = (role, position) => ROLE_COLOURS[role] ?? SPARE_COLOURS[position % 10]

export function trackHeight(viewHeight, count, factor) {
  const base = Math.max(40, Math.floor((viewHeight - RULER_HEIGHT) / Math.max(1, count)))
  return Math.max(36, Math.round(base * factor))
}

// The height the view needs beside an open piano roll to show its rows
// whole: its tool row, the ruler and up to four rows of the smallest height
// (more rows scroll inside the view); a row is 40 px and its border at
// least. Around the rows: the tool row above, the hint line below and room
// for the horizontal scroll bar.
export const TOOL_ROW_HEIGHT = 44
export const HINT_ROW_HEIGHT = 26
export const SCROLL_BAR_ROOM = 14
export const ROWS_SHOWN_WHOLE = 4
export const viewHeightForRows = (count) =>
  TOOL_ROW_HEIGHT +
  HINT_ROW_HEIGHT +
  SCROLL_BAR_ROOM +
  RULER_HEIGHT +
  Math.min(Math.max(1, count), ROWS_SHOWN_WHOLE) * 41 +
  2

export const contentWidth = (viewWidth, zoom) => Math.max(320, Math.round(viewWidth * zoom))

export const roundZoom = (z) => Math.round(z * 100) / 100
export const clampTimeZoom = (z) => roundZoom(Math.min(8, Math.max(1, z)))
export const clampHeight = (h) => roundZoom(Math.min(2.4, Math.max(0.55, h)))

const STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300]

// Major ruler step in seconds and the minor step below it.
export function rulerSteps(duration, width) {
  const want = Math.max(1, (duration * 70) / Math.max(1, width))
  const major = STEPS.find((s) => s >= want) ?? STEPS[STEPS.length - 1]
  const minor = major >= 10 ? major / 5 : major === 5 ? 1 : major
  return { major, minor }
}

export function formatClock(sec) {
  const s = Math.max(0, Math.floor(Number(sec) || 0))
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

// The largest absolute sample of the first two channels in each slice (the
// decoding worker makes the same peaks for the files it reads).
export function peaksOf(audio, buckets = PEAK_BUCKETS) {
  return waveformPeaks(audio, buckets)
}

// With any stem soloed only soloed stems sound; muted ones never.
export function audibleIds(tracks) {
  const soloing = tracks.some((t) => t.solo)
  return new Set(tracks.filter((t) => !t.mute && (!soloing || t.solo)).map((t) => t.id))
}

export const playStartFor = (playhead, duration) =>
  Math.min(Math.max(0, duration - 0.02), Math.max(0, playhead))

// Play starts over from 0 when the playhead is at the end.
export const resumeFrom = (playhead, duration) => (duration - playhead <= 0.05 ? 0 : playhead)

export const pointerTime = (x, scrollLeft, width, duration) =>
  Math.min(duration, Math.max(0, ((x + scrollLeft) / Math.max(1, width)) * duration))

export function moveItem(list, from, to) {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return null
  const out = [...list]
  const [item] = out.splice(from, 1)
  out.splice(to, 0, item)
  return out
}

// Bars of one waveform: x, y and size per peak, scaled to the loudest.
export function waveformBars(peaks, width, rowHeight, gain) {
  const top = Math.max(1e-9, ...peaks)
  const bucket = width / peaks.length
  const mid = rowHeight / 2
  const bars = []
  peaks.forEach((p, i) => {
    const h = (p / top) * (rowHeight * 0.42) * gain
    if (h < 0.4) return
    bars.push({ x: i * bucket, y: mid - h, w: Math.max(1, bucket * 0.7), h: 2 * h })
  })
  return bars
}
