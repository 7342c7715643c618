// The MIDI model's settings: the default tracks and the limits every value
// is held to before a request is made.
export const DEFAULT_TRACKS = [
  { name: 'Bass', enabled: true, instrument: 33, maxPolyphony: 1, pitchMin: 28, pitchMax: 52 },
  { name: 'Chords', enabled: true, instrument: 0, maxPolyphony: 3, pitchMin: 48, pitchMax: 72 },
  { name: 'Pad', enabled: true, instrument: 89, maxPolyphony: 3, pitchMin: 48, pitchMax: 76 },
  { name: 'Arp', enabled: true, instrument: 81, maxPolyphony: 1, pitchMin: 55, pitchMax: 84 },
  { name: 'Melody', enabled: true, instrument: 80, maxPolyphony: 1, pitchMin: 60, pitchMax: 88 },
]

export const DEFAULT_SETTINGS = { bpm: 128, key: 0, mode: 'minor', bars: 8, window: 8, temperature: 1.15 }

export const defaultTracks = () => DEFAULT_TRACKS.map((t) => ({ ...t }))

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v))
const rounded = (v, fallback) => {
  const n = Math.round(Number(v))
  return Number.isFinite(n) ? n : fallback
}

// The first enabled track whose lowest pitch lies above its highest, as the
// refusal the page shows; '' when every range reads the right way round. A
// range typed upside down (lowest 100, highest 20) is a slip, and turning it
// round would ask the model for a bass anywhere from E0 to E7.
export function invertedRange(tracks) {
  for (const t of tracks ?? []) {
    if (!t?.enabled) continue
    const lo = Number(t.pitchMin)
    const hi = Number(t.pitchMax)
    if (Number.isFinite(lo) && Number.isFinite(hi) && lo > hi)
      return `「${t.name}」的音区最低（${lo}）高于最高（${hi}），请改正后再生成`
  }
  return ''
}

// Enabled tracks only, with polyphony 1..6 and a pitch range within 0..127.
export function normaliseTracks(tracks) {
  const out = []
  for (const t of tracks ?? []) {
    if (!t?.enabled) continue
    let lo = clamp(rounded(t.pitchMin, 0), 0, 127)
    let hi = clamp(rounded(t.pitchMax, 127), 0, 127)
    if (lo > hi) [lo, hi] = [hi, lo]
    out.push({
      name: String(t.name ?? ''),
      enabled: true,
      instrument: rounded(t.instrument, 0),
      maxPolyphony: clamp(rounded(t.maxPolyphony, 1), 1, 6),
      pitchMin: lo,
      pitchMax: hi,
    })
  }
  if (!out.length) throw new Error('请至少启用一条生成轨')
  return out
}

// The generation's numbers as the service is asked for them.
export function generationPlan(options) {
  const barsIn = Math.round(Number(options.bars))
  const bars = clamp(Number.isFinite(barsIn) ? barsIn : 16, 4, 64)
  const bpm = Number(options.bpm) > 0 ? Number(options.bpm) : 128
  const root = ((rounded(options.key, 0) % 12) + 12) % 12
  const mode = options.mode === 'major' ? 'major' : 'minor'
  const window = Number(options.window) === 4 ? 4 : 8
  const t = Number(options.temperature)
  const temperature = clamp(
    Number.isFinite(t) && options.temperature !== null && options.temperature !== '' ? t : 1.15,
    0.6,
    1.8,
  )
  const tracks = normaliseTracks(options.tracks)
  const windows = Math.ceil(bars / window)
  return { bars, bpm, root, mode, window, temperature, tracks, windows, steps: windows * tracks.length }
}

// The page's choice: short pieces use the short window.
export const windowFor = (bars, chosen) => (Number(bars) <= 4 ? 4 : Number(chosen) === 4 ? 4 : 8)
