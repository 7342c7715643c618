// The signal steps of the page's mix: placing samples, one-pole filters,
// a stereo-linked compressor, kick ducking, saturation, peak limiting and
// the 16-bit WAV writer. All at 44.1 kHz on float buffers, in place where
// a buffer is handed in.
import { encodeStereoWav16 } from '../../../audio/wavFile.js'

export const MIX_RATE = 44100

// Adds `length` frames of source from `offset` at frame `start`, faded in
// and out. `dest` may be a window of the mix: it then holds frames [from,
// from + dest.length).
export function mixInto(dest, source, start, gain, length, offset = 0, from = 0) {
  if (!source || source.length === 0) return
  const o = Math.min(source.length - 1, Math.max(0, Math.round(offset)))
  const n = Math.min(source.length - o, Math.max(1, Math.round(length)))
  const fadeIn = Math.min(353, Math.floor(n / 16))
  const fadeOut = Math.min(1764, Math.floor(n / 8))
  const first = Math.max(0, from - start)
  const last = Math.min(n, from + dest.length - start)
  const at = start - from
  for (let i = first; i < last; i++) {
    let g = 1
    if (i < fadeIn) g = i / Math.max(1, fadeIn)
    const r = n - 1 - i
    if (r < fadeOut) g = (g * r) / Math.max(1, fadeOut)
    dest[at + i] += source[o + i] * gain * g
  }
}

export function resampleLinear(source, ratio) {
  if (Math.abs(ratio - 1) < 0.001) return source
  const m = Math.max(1, Math.round(source.length / ratio))
  const out = new Float32Array(m)
  const lastIndex = source.length - 1
  for (let j = 0; j < m; j++) {
    const pos = j * ratio
    const i = Math.floor(pos)
    const a = source[Math.min(i, lastIndex)]
    const b = source[Math.min(i + 1, lastIndex)]
    out[j] = a + (b - a) * (pos - i)
  }
  return out
}

export function lowPass(x, rate, cutoff) {
  const rc = 1 / (2 * Math.PI * cutoff)
  const dt = 1 / rate
  const a = dt / (rc + dt)
  const y = new Float32Array(x.length)
  let v = 0
  for (let i = 0; i < x.length; i++) {
    v += a * (x[i] - v)
    y[i] = v
  }
  return y
}

export function highPass(x, rate, cutoff) {
  const low = lowPass(x, rate, cutoff)
  for (let i = 0; i < x.length; i++) low[i] = x[i] - low[i]
  return low
}

export function compress(left, right, threshold, ratio, makeup) {
  const attack = 1 - Math.exp(-1 / (MIX_RATE * 0.003))
  const release = 1 - Math.exp(-1 / (MIX_RATE * 0.08))
  let e = 0
  const n = Math.min(left.length, right.length)
  for (let i = 0; i < n; i++) {
    const level = Math.max(Math.abs(left[i]), Math.abs(right[i]))
    e += (level - e) * (level > e ? attack : release)
    let gain = 1
    if (e > threshold) gain = (threshold * Math.pow(e / threshold, 1 / ratio)) / Math.max(e, 1e-8)
    left[i] *= gain * makeup
    right[i] *= gain * makeup
  }
}

export function duckEnvelope(frames, kickTimes, tempo) {
  const env = new Float32Array(frames).fill(1)
  const attack = Math.round(0.012 * MIX_RATE)
  const release = Math.round((60 / Math.max(60, tempo)) * 0.72 * MIX_RATE)
  for (const time of kickTimes) {
    const c = Math.round(time * MIX_RATE)
    for (let p = 0; p < attack + release; p++) {
      const i = c + p
      if (i < 0) continue
      if (i >= frames) break
      const shape = p < attack ? p / attack : 1 - (p - attack) / release
      const value = 1 - 0.62 * Math.max(0, shape)
      if (value < env[i]) env[i] = value
    }
  }
  return env
}

export function applyDuck(left, right, envelope, depth) {
  for (let i = 0; i < envelope.length; i++) {
    const g = 1 - depth * (1 - envelope[i])
    if (i < left.length) left[i] *= g
    if (i < right.length) right[i] *= g
  }
}

export function softClip(left, right, drive) {
  for (let i = 0; i < left.length; i++) left[i] = Math.tanh(left[i] * drive)
  for (let i = 0; i < right.length; i++) right[i] = Math.tanh(right[i] * drive)
}

// Only ever lowers: quiet material is not made louder.
export function normalizePeak(left, right, target) {
  let peak = 1e-8
  for (const ch of [left, right]) for (let i = 0; i < ch.length; i++) peak = Math.max(peak, Math.abs(ch[i]))
  const g = target / peak
  if (g >= 1) return
  for (const ch of [left, right]) for (let i = 0; i < ch.length; i++) ch[i] *= g
}

export function encodeWav(left, right, rate = MIX_RATE) {
  return encodeStereoWav16(left, right, rate)
}
