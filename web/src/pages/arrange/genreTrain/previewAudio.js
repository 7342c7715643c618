// The audio preview of a generated arrangement: drums from a small drum
// synthesizer, the other parts from the shared synth voices, mixed to a
// 16-bit stereo WAV. Its instrument mapping is this page's own, apart from
// the mix renderer's.
import { SYNTH_RATE, applyPingPong, applyReverb, renderVoice } from '../../../audio/synthVoice.js'
import { encodeStereoWav16 } from '../../../audio/wavFile.js'

export const PREVIEW_RATE = SYNTH_RATE
export const MAX_PREVIEW_SECONDS = 480

export function previewSeconds(score) {
  let last = 0
  for (const track of score?.instruments ?? [])
    for (const n of track?.notes ?? []) {
      const end = Number(n?.end)
      if (Number.isFinite(end) && end > last) last = end
    }
  return Math.min(Math.max(0.5, last) + 0.6, MAX_PREVIEW_SECONDS)
}

export function voiceFor(name) {
  const n = String(name ?? '').toLowerCase()
  if (n.includes('drum') || n.includes('kick') || n.includes('hat')) return 'drums'
  if (n.includes('bass')) return 'bass'
  if (n.includes('chord') || n.includes('pad')) return 'pad'
  if (n.includes('arp')) return 'pluck'
  return 'lead'
}

function drumKind(pitch) {
  if (pitch === 35 || pitch === 36) return 'kick'
  if (pitch === 38 || pitch === 40) return 'snare'
  if (pitch === 39) return 'clap'
  if (pitch === 42 || pitch === 44) return 'hat'
  if (pitch === 46) return 'open'
  if (pitch === 49 || pitch === 51 || pitch === 57) return 'cymbal'
  return 'perc'
}

const NOISY = {
  hat: { len: 0.055, k: 38, gain: 0.28 },
  perc: { len: 0.055, k: 38, gain: 0.28 },
  open: { len: 0.28, k: 9, gain: 0.28 },
  cymbal: { len: 1.1, k: 3.2, gain: 0.22 },
}

function renderDrum(note, left, right) {
  const first = Math.round(Number(note.start) * PREVIEW_RATE)
  if (!Number.isFinite(first) || first < 0 || first >= left.length) return
  const v = Math.min(1, Math.max(0.08, (note.velocity ?? 90) / 127))
  const kind = drumKind(Math.round(Number(note.pitch)))
  const put = (k, l, r) => {
    const i = first + k
    if (i >= left.length) return false
    left[i] += l
    right[i] += r
    return true
  }
  if (kind === 'kick') {
    for (let k = 0; k < 0.22 * PREVIEW_RATE; k++) {
      const t = k / PREVIEW_RATE
      const f = 48 + 110 * Math.exp(-28 * t)
      let s = Math.sin(2 * Math.PI * f * t) * Math.exp(-18 * t) * v * 0.95
      if (k < 40) s += (Math.random() * 2 - 1) * 0.35 * Math.exp(-90 * t) * v
      if (!put(k, s, s)) break
    }
  } else if (kind === 'snare') {
    for (let k = 0; k < 0.16 * PREVIEW_RATE; k++) {
      const t = k / PREVIEW_RATE
      const s =
        (0.28 * Math.sin(2 * Math.PI * 190 * t) + 0.72 * (Math.random() * 2 - 1)) *
        Math.exp(-16 * t) *
        v *
        0.55
      if (!put(k, s, s)) break
    }
  } else if (kind === 'clap') {
    for (const offset of [0, 0.012, 0.024]) {
      const o = Math.round(offset * PREVIEW_RATE)
      for (let k = 0; k < 0.04 * PREVIEW_RATE; k++) {
        const t = k / PREVIEW_RATE
        const s = (Math.random() * 2 - 1) * Math.exp(-55 * t) * v * 0.42
        if (!put(o + k, s, s * 0.92)) break
      }
    }
  } else {
    const { len, k: decay, gain } = NOISY[kind]
    let previous = 0
    for (let k = 0; k < len * PREVIEW_RATE; k++) {
      const t = k / PREVIEW_RATE
      const noise = Math.random() * 2 - 1
      const s = (noise - previous) * Math.exp(-decay * t) * v * gain
      previous = noise
      if (!put(k, s * 0.85, s)) break
    }
  }
}

// { left, right } at 44.1 kHz, or null for a score without instruments.
export function renderPreview(score, fallbackBpm = 128) {
  const tracks = score?.instruments ?? []
  if (!tracks.length) return null
  const length = Math.round(previewSeconds(score) * PREVIEW_RATE)
  const left = new Float32Array(length)
  const right = new Float32Array(length)
  const busL = new Float32Array(length)
  const busR = new Float32Array(length)
  for (const track of tracks) {
    const voice = voiceFor(track?.name)
    const notes = Array.isArray(track?.notes) ? track.notes : []
    if (voice === 'drums') for (const n of notes) renderDrum(n, left, right)
    else if (voice === 'bass') renderVoice(notes, 'bass', left, right)
    else renderVoice(notes, voice, busL, busR)
  }
  const bpm = Math.max(60, Number(score?.bpm) || fallbackBpm || 128)
  applyPingPong(busL, busR, bpm, 0.1)
  applyReverb(busL, busR, 0.16)
  let peak = 0
  for (let i = 0; i < length; i++) {
    left[i] += busL[i]
    right[i] += busR[i]
    peak = Math.max(peak, Math.abs(left[i]), Math.abs(right[i]))
  }
  if (peak > 0.9) {
    const g = 0.9 / peak
    for (let i = 0; i < length; i++) {
      left[i] *= g
      right[i] *= g
    }
  }
  return { left, right }
}

export function encodeWav({ left, right }) {
  return encodeStereoWav16(left, right, PREVIEW_RATE, { round: true })
}
