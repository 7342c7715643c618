// The geometry of the lyric timeline and the arithmetic of its drags, zoom
// and scrolling. Times are seconds, positions pixels, zoom pixels per second.

export const MIN_ZOOM = 24
export const MAX_ZOOM = 160
export const MIN_LINE = 0.12
export const TILE_STEP = 68

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v))

export const trackWidth = (duration, zoom) => Math.max(640, duration * zoom)

export function blockBox(start, end, zoom) {
  return { left: start * zoom, width: Math.max(36, Math.max(0.2, end - start) * zoom - 3) }
}

export const rulerStep = (zoom) => (zoom >= 90 ? 1 : zoom >= 48 ? 2 : 5)

export function rulerMarks(duration, zoom) {
  const step = rulerStep(zoom)
  const marks = []
  for (let t = 0; t <= Math.max(duration, 1) + 1e-9; t += step) marks.push(t)
  return marks
}

// Wheel zoom that keeps the time under the pointer in place.
export function wheelZoom(zoom, deltaY, scrollLeft, pointerX) {
  const time = (scrollLeft + pointerX) / zoom
  const next = clamp(zoom * Math.exp(-deltaY * 0.0016), MIN_ZOOM, MAX_ZOOM)
  return { zoom: next, scrollLeft: Math.max(0, time * next - pointerX) }
}

// The scroll position that keeps the playhead within 72 % of the view.
export function followScroll(playhead, zoom, scrollLeft, visibleWidth) {
  const x = playhead * zoom
  return x > scrollLeft + 0.72 * visibleWidth ? x - 0.72 * visibleWidth : scrollLeft
}

const shiftWord = (w, dt) => ({ ...w, start: w.start + dt, end: w.end + dt })

// A lyric block or one of its handles dragged by dt seconds, from the line as
// it was at the press. Words cut away by a handle come back when it returns.
export function dragLine(kind, line, dt, duration) {
  const words = line.words ?? []
  if (kind === 'block') {
    const d = Math.max(MIN_LINE, line.end - line.start)
    const start = clamp(line.start + dt, 0, Math.max(0, duration - d))
    const shift = start - line.start
    return { start, end: start + d, words: words.map((w) => shiftWord(w, shift)) }
  }
  if (kind === 'left') {
    const start = clamp(line.start + dt, 0, line.end - MIN_LINE)
    return {
      start,
      end: line.end,
      words: words.filter((w) => w.end > start).map((w) => ({ ...w, start: Math.max(w.start, start) })),
    }
  }
  const upper = duration > 0 ? Math.min(duration, line.end + dt) : line.end + dt
  const end = Math.max(line.start + MIN_LINE, upper)
  return {
    start: line.start,
    end,
    words: words.filter((w) => w.start < end).map((w) => ({ ...w, end: Math.min(w.end, end) })),
  }
}

export function dragBoundary(sections, i, endAtPress, nextEndAtPress, dt) {
  return clamp(endAtPress + dt, sections[i].start + 1.2, nextEndAtPress - 1.2)
}

export function dragInPoint(inPointAtPress, dt, picture, shotDuration) {
  const L = Math.max(0.2, picture.end - picture.start)
  const S = shotDuration > 0 ? shotDuration : L
  return clamp(inPointAtPress + dt, 0, Math.max(0, S - Math.min(L, S)))
}

// The picture under a time, other than the dragged one: the swap target.
export function swapTarget(pictures, t, draggedId) {
  return pictures.find((p) => p.id !== draggedId && p.start <= t && t < p.end) ?? null
}

export function swapPictures(a, b) {
  const keys = ['shotId', 'inPoint', 'reason', 'score', 'candidateIds']
  const fromA = Object.fromEntries(keys.map((k) => [k, a[k]]))
  const fromB = Object.fromEntries(keys.map((k) => [k, b[k]]))
  return [
    { ...a, ...fromB },
    { ...b, ...fromA },
  ]
}

export function motionBarPercent(motion, shots) {
  const largest = Math.max(0.04, ...shots.map((s) => s.motion))
  return clamp(Math.round((motion / largest) * 100), 4, 100)
}

// The shot tiles to create for a strip scrolled to scrollLeft.
export function visibleTiles(scrollLeft, stripWidth, count) {
  const first = Math.max(0, Math.floor(scrollLeft / TILE_STEP) - 1)
  const last = Math.min(count, first + Math.ceil(stripWidth / TILE_STEP) + 3)
  return { first, last }
}

export function waveformBar(peak, width, height, count = 1800) {
  return { width: Math.max(1, width / count - 0.4), height: Math.max(1, peak * (height - 8)) }
}
