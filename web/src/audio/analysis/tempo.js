// Tempo and key as the analysis reads them from Essentia's answers.
import { beatPeriod, cleanBeats } from '../noteEdits.js'

export { cleanBeats, beatPeriod }

// The beats' period as a tempo, folded into a range where most songs sit.
export function tempoFromBeats(beats) {
  let bpm = 60 / beatPeriod(beats)
  while (bpm < 70 && bpm * 2 <= 220) bpm *= 2
  while (bpm > 180 && bpm / 2 >= 60) bpm /= 2
  return Math.round(bpm)
}

const KEY_INDEX = {
  C: 0,
  'C#': 1,
  DB: 1,
  D: 2,
  'D#': 3,
  EB: 3,
  E: 4,
  F: 5,
  'F#': 6,
  GB: 6,
  G: 7,
  'G#': 8,
  AB: 8,
  A: 9,
  'A#': 10,
  BB: 10,
  B: 11,
}
const NAMES_IN_ORDER = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']

export function keyFromDetector(name, scale) {
  const k = String(name ?? '')
    .trim()
    .toUpperCase()
  let key = KEY_INDEX[k]
  if (key === undefined) {
    const i = NAMES_IN_ORDER.indexOf(k)
    key = i >= 0 ? i : 0
  }
  return { key, mode: String(scale ?? '').includes('min') ? 'minor' : 'major' }
}
