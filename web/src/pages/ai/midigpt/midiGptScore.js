// The service's score format: window scores sent to the model, the result
// put together bar by bar, and turned into the page's MidiScore in seconds
// with every pitch in the key and in its track's range.
import { clampPitch } from '../../../audio/midiFile.js'
import { foldInto, snapToScale } from '../../../audio/musicTheory.js'

export const RESOLUTION = 480

const emptyBar = () => ({ ts_numerator: 4, ts_denominator: 4, notes: [] })

export function tempoOf(bpm) {
  return Math.round(60000000 / Math.min(220, Math.max(40, bpm)))
}

export function emptyScore(plan) {
  return {
    resolution: RESOLUTION,
    tempo: tempoOf(plan.bpm),
    tracks: plan.tracks.map((t) => ({ instrument: t.instrument, track_type: 'melodic', bars: [] })),
  }
}

export function windowScore(plan) {
  return {
    resolution: RESOLUTION,
    tempo: tempoOf(plan.bpm),
    tracks: plan.tracks.map((t) => ({
      instrument: t.instrument,
      track_type: 'melodic',
      bars: Array.from({ length: plan.window }, emptyBar),
    })),
  }
}

const hasNotes = (track) => (track?.bars ?? []).some((b) => (b?.notes ?? []).length > 0)

export function generateRequest(plan, score, t) {
  const W = plan.window
  return {
    tracks: plan.tracks.map((track, id) =>
      id === t
        ? {
            id,
            bars: Array.from({ length: W }, (_, i) => i),
            autoregressive: true,
            attributes: { max_polyphony: track.maxPolyphony },
            controls: {
              time_signature: 0,
              pitch_mask: {
                scale: plan.mode === 'major' ? 'major' : 'natural_minor',
                root: plan.root,
                shape: { type: 'uniform', min: track.pitchMin, max: track.pitchMax },
              },
            },
          }
        : { id, bars: [], ignore: !hasNotes(score?.tracks?.[id]) },
    ),
    config: {
      model_dim: W,
      mask_mode: 'attention',
      temperature: plan.temperature,
      top_p: 1,
      tracks_per_step: 1,
      bars_per_step: 1,
      max_attempts: 4,
      novelty_check: false,
      silence_check: true,
      temperature_escalation: 1.2,
    },
  }
}

// Appends one finished window's bars to the accumulated score, track by track.
export function appendWindow(total, win, plan) {
  total.resolution = total.resolution || win.resolution || RESOLUTION
  total.tempo = total.tempo || win.tempo
  plan.tracks.forEach((setting, i) => {
    const from = win.tracks?.[i] ?? {}
    const into = total.tracks[i]
    into.instrument = from.instrument ?? into.instrument ?? setting.instrument
    into.track_type = from.track_type ?? into.track_type ?? 'melodic'
    into.bars.push(...(from.bars ?? []))
  })
  return total
}

const firstFinite = (...values) => {
  for (const v of values) {
    if (v === undefined || v === null || v === '') continue
    return Number(v)
  }
  return NaN
}

// A pitch moved to the nearest step of the key (the earlier step on a tie),
// then by octaves into [lo, hi] and held there.
export function placePitch(pitch, root, mode, lo, hi) {
  const snapped = snapToScale(pitch, root, mode, 12)
  return Math.min(hi, Math.max(lo, foldInto(snapped, lo, hi)))
}

export function scoreToMidi(score, plan) {
  const R = Number(score?.resolution) > 0 ? Number(score.resolution) : RESOLUTION
  const tick = 60 / plan.bpm / R
  const instruments = []
  ;(score?.tracks ?? []).forEach((track, i) => {
    const setting = plan.tracks[i]
    const lo = setting?.pitchMin ?? 0
    const hi = setting?.pitchMax ?? 127
    const notes = []
    ;(track?.bars ?? []).forEach((bar, b) => {
      for (const n of bar?.notes ?? []) {
        const pitch = Math.round(Number(n?.pitch))
        if (!Number.isFinite(pitch) || pitch < 0 || pitch > 127) continue
        const onset = firstFinite(n.onset_ticks, n.onset)
        const length = firstFinite(n.duration_ticks, n.duration)
        if (!Number.isFinite(onset) || !Number.isFinite(length) || length <= 0) continue
        const start = (b * 4 * R + onset) * tick
        const v = Math.round(Number(n.velocity))
        notes.push({
          pitch: clampPitch(placePitch(pitch, plan.root, plan.mode, lo, hi)),
          start,
          end: start + length * tick,
          velocity: Number.isFinite(v) ? Math.min(127, Math.max(1, v)) : 72,
        })
      }
    })
    if (notes.length) instruments.push({ name: setting?.name || `Track ${i + 1}`, notes })
  })
  if (!instruments.length) throw new Error('MIDI-GPT 未写出可用音符')
  return { state: 'complete', instruments, bpm: plan.bpm }
}
