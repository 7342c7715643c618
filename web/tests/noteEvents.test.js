// The typed-array note decoding against basic-pitch's own: the same events,
// in the same order, for any frames; and the notes of each kind of stem the
// same as the library's decoding gives them.
import { describe, expect, it } from 'vitest'
import fc from 'fast-check'
import { noteFramesToTime, outputToNotesPoly } from '@spotify/basic-pitch'
import { constrainedFrames, noteEvents, PITCHES } from '../src/audio/noteEvents.js'
import { decodeNotes, frameThreshold, recoverHarmonyEnergy } from '../src/audio/basicPitch.js'
import { TRANSCRIBE_KINDS } from '../src/audio/transcribeKinds.js'

const rowsOf = (flat) =>
  Array.from({ length: flat.length / PITCHES }, (_, r) => flat.subarray(r * PITCHES, (r + 1) * PITCHES))

// The library's decoding, on script arrays of the same values (it changes
// them in place).
function libraryEvents(frames, onsets, p) {
  const f = rowsOf(frames).map((r) => Array.from(r))
  const o = rowsOf(onsets).map((r) => Array.from(r))
  const events = outputToNotesPoly(
    f,
    o,
    p.onsetThreshold,
    p.frameThreshold,
    p.minNoteFrames,
    true,
    p.maxHz,
    p.minHz,
    false,
    p.energyTolerance,
  )
  return { events, constrained: f }
}

// The decoding of a kind as it was made with the library.
function libraryNotes(frames, onsets, kind) {
  const theta = frameThreshold(frames)
  const { events, constrained } = libraryEvents(frames, onsets, {
    onsetThreshold: kind.onsetThreshold,
    frameThreshold: theta,
    minNoteFrames: kind.minNoteFrames,
    maxHz: kind.highHz,
    minHz: kind.lowHz,
    energyTolerance: kind.energyTolerance,
  })
  const all =
    kind.role === 'harmony'
      ? recoverHarmonyEnergy(constrained, events, theta, kind.minNoteFrames, kind.energyTolerance)
      : events
  return noteFramesToTime(all)
}

// Frames with held notes (a rise, a plateau, a fall) over a floor of noise,
// and onsets at most of the notes' starts; values repeat often, so that
// ties between neighbouring frames happen.
function song(rows, seed) {
  let s = seed >>> 0 || 1
  const rnd = () => (s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 4294967296
  const frames = new Float32Array(rows * PITCHES)
  const onsets = new Float32Array(rows * PITCHES)
  for (let i = 0; i < frames.length; i++) {
    frames[i] = Math.round(rnd() * 8) / 40
    onsets[i] = Math.round(rnd() * 4) / 40
  }
  for (let n = 0; n < rows / 6; n++) {
    const pitch = Math.floor(rnd() * PITCHES)
    const start = Math.floor(rnd() * rows)
    const length = 2 + Math.floor(rnd() * 40)
    const level = 0.5 + Math.round(rnd() * 10) / 20
    for (let r = start; r < Math.min(rows, start + length); r++) frames[r * PITCHES + pitch] = level
    if (rnd() < 0.8) onsets[start * PITCHES + pitch] = 0.6 + rnd() * 0.4
  }
  return { frames, onsets }
}

describe('the note events of the frames', () => {
  const params = {
    onsetThreshold: 0.3,
    frameThreshold: 0.3,
    minNoteFrames: 4,
    maxHz: 2000,
    minHz: 60,
    energyTolerance: 11,
  }

  it.each([
    ['one row', 1, {}],
    ['two rows', 2, {}],
    ['three rows', 3, {}],
    ['a minute of a song', 5160, {}],
    ['no pitch range', 400, { maxHz: null, minHz: null }],
    ['a range past both ends of the keyboard', 400, { maxHz: 20000, minHz: 10 }],
    ['a range that keeps nothing', 400, { maxHz: 60, minHz: 2000 }],
    ['a threshold under zero', 200, { onsetThreshold: -0.1, frameThreshold: -0.1 }],
  ])('are those of the library: %s', (_name, rows, changed) => {
    const { frames, onsets } = song(rows, rows * 7 + 3)
    const p = { ...params, ...changed }
    const before = frames.slice()
    const ours = noteEvents(frames, onsets, rows, p)
    const { events, constrained } = libraryEvents(frames, onsets, p)
    expect(ours).toEqual(events)
    expect(rowsOf(constrainedFrames(frames, rows, p)).map((r) => Array.from(r))).toEqual(constrained)
    expect(frames).toEqual(before)
  })

  it('are those of the library for silence and for frames that never rise', () => {
    const rows = 50
    const silent = new Float32Array(rows * PITCHES)
    const flat = new Float32Array(rows * PITCHES).fill(0.7)
    for (const [frames, onsets] of [
      [silent, silent],
      [flat, silent],
      [flat, flat],
    ])
      expect(noteEvents(frames, onsets, rows, params)).toEqual(libraryEvents(frames, onsets, params).events)
  })

  it('are those of the library for any frames', () => {
    const value = fc.constantFrom(0, 0.05, 0.2, 0.31, 0.5, 0.9, 1)
    fc.assert(
      fc.property(
        fc.integer({ min: 1, max: 40 }),
        fc.integer({ min: 1, max: 2 ** 31 }),
        fc.array(value, { minLength: 1, maxLength: 64 }),
        fc.integer({ min: 1, max: 14 }),
        fc.integer({ min: 1, max: 6 }),
        (rows, seed, pattern, tolerance, minNoteFrames) => {
          const frames = new Float32Array(rows * PITCHES)
          const onsets = new Float32Array(rows * PITCHES)
          for (let i = 0; i < frames.length; i++) {
            frames[i] = pattern[(i * 7 + seed) % pattern.length]
            onsets[i] = pattern[(i * 13 + (seed >> 3)) % pattern.length]
          }
          // With no range every pitch is kept, the lowest and highest too.
          const range = seed % 2 ? { minHz: null, maxHz: null } : { minHz: 30, maxHz: 4000 }
          const p = { ...params, energyTolerance: tolerance, minNoteFrames, ...range }
          expect(noteEvents(frames, onsets, rows, p)).toEqual(libraryEvents(frames, onsets, p).events)
        },
      ),
      { numRuns: 300 },
    )
  })
})

describe('the notes of each kind of stem', () => {
  it.each(Object.keys(TRANSCRIBE_KINDS))('are those of the library for %s', (kind) => {
    const rows = 3000
    const { frames, onsets } = song(rows, 11)
    const settings = TRANSCRIBE_KINDS[kind]
    expect(decodeNotes(rowsOf(frames), rowsOf(onsets), settings)).toEqual(
      libraryNotes(frames, onsets, settings),
    )
  })
})
