// A small subtractive synthesizer that renders notes straight into stereo
// Float32 buffers at 44100 Hz (no audio graph), and two effects on a
// rendered pair: a reverb and a tempo-synced ping-pong delay.
import { inPieces, share } from './inPieces.js'
import { midiToHz } from './musicTheory.js'

export const SYNTH_RATE = 44100

const PRESETS = {
  bass: {
    attack: 0.003,
    decay: 0.06,
    sustain: 0.35,
    release: 0.05,
    cutHigh: 1400,
    cutLow: 420,
    drive: 1.55,
    voices: 1,
  },
  pad: {
    attack: 0.28,
    decay: 0.4,
    sustain: 0.72,
    release: 0.55,
    cutHigh: 3200,
    cutLow: 1400,
    drive: 0.55,
    voices: 7,
  },
  pluck: {
    attack: 0.001,
    decay: 0.14,
    sustain: 0,
    release: 0.08,
    cutHigh: 5200,
    cutLow: 700,
    drive: 1.05,
    voices: 3,
  },
  stab: {
    attack: 0.004,
    decay: 0.09,
    sustain: 0.18,
    release: 0.07,
    cutHigh: 4800,
    cutLow: 1600,
    drive: 0.95,
    voices: 7,
  },
}
const DEFAULT_PRESET = {
  attack: 0.008,
  decay: 0.12,
  sustain: 0.62,
  release: 0.16,
  cutHigh: 6200,
  cutLow: 2400,
  drive: 1.05,
  voices: 7,
}
const DETUNE = [-0.024, -0.016, -0.008, 0, 0.008, 0.016, 0.024]
const PAN = [-1, -0.7, -0.35, 0, 0.35, 0.7, 1]

export function voicePreset(name) {
  return { ...(PRESETS[name] ?? DEFAULT_PRESET) }
}

const atLeast = (x) => Math.max(0.0001, x)

export function envelope(t, d, p) {
  if (t < 0) return 0
  if (t < p.attack) return t / atLeast(p.attack)
  if (t < p.attack + p.decay) return 1 - ((1 - p.sustain) * (t - p.attack)) / atLeast(p.decay)
  const u = Math.max(p.attack + p.decay, d - p.release)
  if (t <= u) return p.sustain
  return p.sustain * Math.max(0, 1 - (t - u) / atLeast(p.release))
}

const lowPassAlpha = (cut) => {
  const rc = 1 / (2 * Math.PI * Math.max(40, cut))
  const dt = 1 / SYNTH_RATE
  return dt / (rc + dt)
}

const saw = (phase) => 2 * phase - 1
const square = (phase) => (phase < 0.5 ? 1 : -1)

// A window of a longer render: the buffers hold frames [from, from +
// left.length) of a render `frames` long.
function renderNote(note, name, p, left, right, { from, frames }) {
  const d = Math.max(0.05, note.end - note.start)
  const first = Math.max(0, Math.round(note.start * SYNTH_RATE))
  const count = Math.min(frames - first, Math.round((d + p.release) * SYNTH_RATE))
  if (!(count > 0)) return
  // A note outside the window leaves it as it is; one that starts before it
  // is played from its start all the same (its oscillators and filters
  // carry on from there), so a window holds the whole render's samples.
  const to = from + left.length
  if (first >= to || first + count <= from) return
  const end = Math.min(count, to - first)
  const vel = note.velocity === undefined || note.velocity === null ? 80 : Number(note.velocity)
  const level = Math.min(1, Math.max(0.05, vel / 127))
  const freq = midiToHz(note.pitch)
  const voices = Math.max(1, p.voices)
  const phase = Array.from({ length: voices }, (_, i) => (i * 0.13) % 1)
  const inc = phase.map((_, i) => {
    let f = freq * Math.pow(2, DETUNE[Math.min(i, DETUNE.length - 1)])
    if (name === 'pluck' && i === 2) f *= 2
    return f / SYNTH_RATE
  })
  const bass = name === 'bass'
  const spread = name === 'pad' ? 0.95 : 0.75
  let sinePhase = 0
  let bassLp = 0
  let lpL = 0
  let lpR = 0
  const gainScale = level * p.drive * (bass ? 0.72 : 0.2)
  for (let k = 0; k < end; k++) {
    const t = k / SYNTH_RATE
    const e = envelope(t, d, p)
    if (e <= 0.0002 && t >= p.attack) continue
    const cut = p.cutLow + (p.cutHigh - p.cutLow) * e
    let l
    let r
    if (bass) {
      const s = Math.sin(2 * Math.PI * sinePhase)
      sinePhase = (sinePhase + freq / SYNTH_RATE) % 1
      const mix = 0.65 * saw(phase[0]) + 0.35 * square(phase[0])
      phase[0] = (phase[0] + inc[0]) % 1
      bassLp += lowPassAlpha(Math.max(cut, 280)) * (mix - bassLp)
      l = r = 0.38 * s + 0.72 * bassLp
    } else {
      l = 0
      r = 0
      for (let i = 0; i < voices; i++) {
        const v = name === 'pluck' && i === 1 ? square(phase[i]) : saw(phase[i])
        phase[i] = (phase[i] + inc[i]) % 1
        const pan = PAN[Math.min(i, PAN.length - 1)] * spread
        l += (v * (1 - pan)) / 2
        r += (v * (1 + pan)) / 2
      }
      l /= voices * 0.55
      r /= voices * 0.55
    }
    const a = lowPassAlpha(cut)
    lpL += a * (l - lpL)
    lpR += a * (r - lpR)
    const at = first + k - from
    if (at < 0) continue
    const g = e * gainScale
    left[at] += lpL * g
    right[at] += lpR * g
  }
}

// Renders the notes into left and right: the whole render, or the window
// `{ from, frames }` of it (see renderNote).
export function renderVoice(notes, presetName, left, right, window = { from: 0, frames: left.length }) {
  const p = voicePreset(presetName)
  for (const n of notes ?? []) {
    if (!n || !Number.isFinite(Number(n.pitch)) || !(n.end > n.start)) continue
    renderNote(n, presetName, p, left, right, window)
  }
}

const REVERB_DELAYS = [0.0297, 0.0371, 0.0411, 0.0437, 0.0533, 0.0671, 0.0791, 0.0973]
const REVERB_FEEDBACK = [0.74, 0.71, 0.69, 0.67, 0.64, 0.6, 0.56, 0.5]

function reverbWet(dry, rightChannel, onPiece) {
  const wet = new Float32Array(dry.length)
  REVERB_DELAYS.forEach((sec, i) => {
    const d = Math.max(1, Math.round(sec * SYNTH_RATE))
    const fb = REVERB_FEEDBACK[i]
    const tint = rightChannel ? (i % 2 === 1 ? 0.88 : 1.05) : 1
    const lines = REVERB_DELAYS.length
    inPieces(dry.length, share(onPiece, i / lines, (i + 1) / lines), (from, to) => {
      for (let n = Math.max(d, from); n < to; n++) wet[n] += (dry[n - d] + wet[n - d] * fb) * 0.22 * tint
    })
  })
  return wet
}

// `onPiece(fraction)`, when given, hears how far it got (see inPieces).
export function applyReverb(left, right, mix = 0.35, onPiece = null) {
  const wl = reverbWet(left, false, share(onPiece, 0, 0.45))
  const wr = reverbWet(right, true, share(onPiece, 0.45, 0.9))
  inPieces(left.length, share(onPiece, 0.9, 0.95), (from, to) => {
    for (let n = from; n < to; n++) left[n] = left[n] * (1 - mix) + wl[n] * mix
  })
  inPieces(right.length, share(onPiece, 0.95, 1), (from, to) => {
    for (let n = from; n < to; n++) right[n] = right[n] * (1 - mix) + wr[n] * mix
  })
}

// The echoes cross over: each side hears the other's dry signal and echo
// one delay before. They are kept for one delay only (a ring the delay
// long), not for the whole song: over a long song every array made costs
// a tenth of a gigabyte of fresh memory.
export function applyPingPong(left, right, bpm, mix = 0.26, onPiece = null) {
  const delay = Math.max(2, Math.round((SYNTH_RATE * 60) / Math.max(60, Number(bpm) || 0) / 2))
  const len = Math.min(left.length, right.length)
  // Frames n - delay: the dry sides as they were, and the echoes.
  const dryL = new Float32Array(delay)
  const dryR = new Float32Array(delay)
  const echoL = new Float32Array(delay)
  const echoR = new Float32Array(delay)
  let slot = 0
  inPieces(len, onPiece, (from, to) => {
    let at = slot
    for (let n = from; n < to; n++) {
      // Zero for the first delay: the rings start silent.
      const outL = 0.55 * dryR[at] + 0.38 * echoR[at]
      const outR = 0.55 * dryL[at] + 0.38 * echoL[at]
      dryL[at] = left[n]
      dryR[at] = right[n]
      echoL[at] = outL
      echoR[at] = outR
      left[n] += echoL[at] * mix
      right[n] += echoR[at] * mix
      if (++at === delay) at = 0
    }
    slot = at
  })
}
