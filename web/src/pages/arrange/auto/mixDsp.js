// The signal steps of the page's mix: placing samples, one-pole filters,
// a stereo-linked compressor, kick ducking, saturation, peak limiting and
// the 16-bit WAV writer. All at 44.1 kHz on float buffers, in place where
// a buffer is handed in. The steps that pass over a whole song take an
// optional last `onPiece(fraction)` that hears how far they got (inPieces).
import { inPieces, share } from '../../../audio/inPieces.js'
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

// One-pole filters. `into` may be `x` itself: each output frame is written
// after its input frame is read, so a bus is filtered in place (over a long
// song every array made is a tenth of a gigabyte).
const onePole = (rate, cutoff) => {
  const rc = 1 / (2 * Math.PI * cutoff)
  const dt = 1 / rate
  return dt / (rc + dt)
}

export function lowPass(x, rate, cutoff, onPiece = null, into = new Float32Array(x.length)) {
  const a = onePole(rate, cutoff)
  let v = 0
  inPieces(x.length, onPiece, (from, to) => {
    // The filter's state in a local while the loop runs, as the JIT keeps it best.
    let state = v
    for (let i = from; i < to; i++) {
      state += a * (x[i] - state)
      into[i] = state
    }
    v = state
  })
  return into
}

// The input less its low-passed self, in one pass: the low pass is taken as
// stored in a float array, as a pass of lowPass and a subtraction give it.
export function highPass(x, rate, cutoff, onPiece = null, into = new Float32Array(x.length)) {
  const a = onePole(rate, cutoff)
  let v = 0
  inPieces(x.length, onPiece, (from, to) => {
    let state = v
    for (let i = from; i < to; i++) {
      const input = x[i]
      state += a * (input - state)
      into[i] = input - Math.fround(state)
    }
    v = state
  })
  return into
}

export function compress(left, right, threshold, ratio, makeup, onPiece = null) {
  const attack = 1 - Math.exp(-1 / (MIX_RATE * 0.003))
  const release = 1 - Math.exp(-1 / (MIX_RATE * 0.08))
  let e = 0
  const n = Math.min(left.length, right.length)
  inPieces(n, onPiece, (from, to) => {
    let envelope = e
    for (let i = from; i < to; i++) {
      const level = Math.max(Math.abs(left[i]), Math.abs(right[i]))
      envelope += (level - envelope) * (level > envelope ? attack : release)
      let gain = 1
      if (envelope > threshold)
        gain = (threshold * Math.pow(envelope / threshold, 1 / ratio)) / Math.max(envelope, 1e-8)
      left[i] *= gain * makeup
      right[i] *= gain * makeup
    }
    e = envelope
  })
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

export function applyDuck(left, right, envelope, depth, onPiece = null) {
  inPieces(envelope.length, onPiece, (from, to) => {
    for (let i = from; i < to; i++) {
      const g = 1 - depth * (1 - envelope[i])
      if (i < left.length) left[i] *= g
      if (i < right.length) right[i] *= g
    }
  })
}

export function softClip(left, right, drive, onPiece = null) {
  inPieces(left.length, share(onPiece, 0, 0.5), (from, to) => {
    for (let i = from; i < to; i++) left[i] = Math.tanh(left[i] * drive)
  })
  inPieces(right.length, share(onPiece, 0.5, 1), (from, to) => {
    for (let i = from; i < to; i++) right[i] = Math.tanh(right[i] * drive)
  })
}

// Only ever lowers: quiet material is not made louder.
export function normalizePeak(left, right, target, onPiece = null) {
  let peak = 1e-8
  for (const [c, ch] of [left, right].entries())
    inPieces(ch.length, share(onPiece, c * 0.25, (c + 1) * 0.25), (from, to) => {
      let p = peak
      for (let i = from; i < to; i++) p = Math.max(p, Math.abs(ch[i]))
      peak = p
    })
  const g = target / peak
  if (g >= 1) {
    onPiece?.(1)
    return
  }
  for (const [c, ch] of [left, right].entries())
    inPieces(ch.length, share(onPiece, 0.5 + c * 0.25, 0.75 + c * 0.25), (from, to) => {
      for (let i = from; i < to; i++) ch[i] *= g
    })
}

export function encodeWav(left, right, rate = MIX_RATE, onPiece = null) {
  return encodeStereoWav16(left, right, rate, { onPiece })
}
