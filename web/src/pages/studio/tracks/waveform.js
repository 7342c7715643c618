// The arithmetic and drawing of the clip picker's waveform, apart from the
// component so it can be checked without audio or a canvas.

export const PEAK_COUNT = 900
export const SELECTED_BAR = '#22c55e'
export const OTHER_BAR = '#64748b'
export const OUTSIDE_SHADE = 'rgba(2, 6, 23, 0.55)'
export const PLAYHEAD = '#ef4444'

// The loudest sample of each of `count` equal buckets of the first channel.
export function computePeaks(samples, count = PEAK_COUNT) {
  const peaks = new Float32Array(count)
  const bucket = Math.max(1, Math.floor(samples.length / count))
  for (let i = 0; i < count; i++) {
    const from = i * bucket
    const to = Math.min(samples.length, from + bucket)
    let peak = 0
    for (let j = from; j < to; j++) {
      const v = Math.abs(samples[j])
      if (v > peak) peak = v
    }
    peaks[i] = peak
  }
  return peaks
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v))
const tenth = (v) => Math.round(v * 10) / 10

// Holds a range inside a file of `total` seconds: a short file makes the
// whole file the range.
export function clampRange(start, length, total, minDuration, maxDuration) {
  const len = clamp(Number(length) || 0, Math.min(minDuration, total), Math.min(maxDuration, total))
  const from = clamp(Number(start) || 0, 0, total - len)
  return { start: tenth(from), duration: tenth(len) }
}

// Where a drag puts the range. `grip` is the range and the pointer's time at
// the press, `at` the pointer's time now. A handle keeps the other end where
// it was; the caller clamps the result.
export function dragRange(kind, at, grip, { total, minDuration, maxDuration }) {
  const end = grip.start + grip.duration
  switch (kind) {
    case 'start': {
      const from = clamp(at, Math.max(0, end - maxDuration), end - minDuration)
      return { start: from, duration: end - from }
    }
    case 'end': {
      const to = clamp(at, grip.start + minDuration, Math.min(total, grip.start + maxDuration))
      return { start: grip.start, duration: to - grip.start }
    }
    case 'move':
      return { start: grip.start + (at - grip.at), duration: grip.duration }
    default:
      // A press outside the window moves its start there.
      return { start: at, duration: grip.duration }
  }
}

// m:ss with the fraction of a second dropped.
export function timeText(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0))
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

// Draws the bars, the shade outside the selection and the playhead onto a
// 2D context of width x height device pixels. Fractions are of the file.
export function drawWaveform(ctx, { width, height, peaks, startFrac, endFrac, playheadFrac = null }) {
  ctx.clearRect(0, 0, width, height)
  const n = peaks.length
  if (n === 0 || width <= 0 || height <= 0) return
  const slot = width / n
  const barWidth = Math.max(1, slot * 0.72)
  const mid = height / 2
  const selStart = startFrac * width
  const selEnd = endFrac * width
  for (let i = 0; i < n; i++) {
    const left = i * slot
    const centre = left + barWidth / 2
    const half = Math.max(1.5, peaks[i] * 0.42 * height)
    ctx.fillStyle = centre >= selStart && left <= selEnd ? SELECTED_BAR : OTHER_BAR
    ctx.fillRect(left, mid - half, barWidth, half * 2)
  }
  ctx.fillStyle = OUTSIDE_SHADE
  if (selStart > 0) ctx.fillRect(0, 0, selStart, height)
  if (selEnd < width) ctx.fillRect(selEnd, 0, width - selEnd, height)
  if (playheadFrac !== null) {
    ctx.fillStyle = PLAYHEAD
    ctx.fillRect(Math.round(playheadFrac * width) - 1, 0, 2, height)
  }
}
