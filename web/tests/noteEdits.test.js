import { describe, expect, it } from 'vitest'
import { alignToBeats, quantizeToBpm, removeOverlaps } from '../src/audio/noteEdits.js'
import { cleanTranscribedNotes } from '../src/audio/transcribedNotes.js'
import { keyName, noteName, scaleSteps, snapToScale } from '../src/audio/musicTheory.js'

const n = (pitch, start, end, velocity = 80) => ({ pitch, start, end, velocity })
const brief = (notes) => notes.map((x) => [x.pitch, +x.start.toFixed(4), +x.end.toFixed(4)])

describe('removeOverlaps', () => {
  // description, notes, mode, expected [pitch, start, end]
  const CASES = [
    ['one note is returned normalised', [n(60.4, NaN, -1)], 'mono', [[60, 0, 0.05]]],
    ['pitch 0 and unreadable notes dropped', [n(0, 0, 1), null, n('x', 0, 1)], 'mono', []],
    [
      'mono: the louder of two overlapping notes stays',
      [n(60, 0, 1, 50), n(64, 0.2, 1.2, 100)],
      'mono',
      [[64, 0.2, 1.2]],
    ],
    [
      'mono: neighbouring pitches a short gap apart merge',
      [n(60, 0, 0.5, 90), n(61, 0.55, 1, 90)],
      'mono',
      [[61, 0, 1]],
    ],
    [
      'mono: a far gap keeps both notes',
      [n(60, 0, 0.5), n(60, 0.8, 1)],
      'mono',
      [
        [60, 0, 0.5],
        [60, 0.8, 1],
      ],
    ],
    [
      'mono: an octave jump is folded back',
      [n(60, 0, 0.4), n(74, 0.5, 0.9), n(62, 1, 1.4)],
      'mono',
      [
        [60, 0, 0.4],
        [62, 0.5, 1.4],
      ],
    ],
    [
      'mono: a lone outlier takes the previous pitch',
      [n(60, 0, 0.3), n(66, 0.5, 0.8), n(61, 1, 1.3)],
      'mono',
      [
        [60, 0, 0.3],
        [60, 0.5, 0.8],
        [61, 1, 1.3],
      ],
    ],
    ['mono: notes under 50 ms are dropped', [n(60, 0, 0.5), n(67, 1, 1.04)], 'mono', [[60, 0, 0.5]]],
    [
      'harmony: an octave double overlapping is dropped, the louder kept',
      [n(48, 0, 1, 60), n(60, 0.1, 1, 100), n(64, 0, 1)],
      'harmony',
      [
        [64, 0, 1],
        [60, 0.1, 1],
      ],
    ],
    [
      'harmony: a chord of different classes stays whole',
      [n(60, 0, 1), n(64, 0, 1), n(67, 0, 1)],
      'harmony',
      [
        [60, 0, 1],
        [64, 0, 1],
        [67, 0, 1],
      ],
    ],
  ]
  it.each(CASES)('%s', (_, notes, mode, expected) => {
    expect(brief(removeOverlaps(notes, mode))).toEqual(expected)
  })
})

describe('alignToBeats', () => {
  const beats = [0, 0.5, 1, 1.5, 2]
  it('snaps to quarter-beat points of the given beats', () => {
    const out = alignToBeats([n(60, 0.13, 0.6), n(62, 0.9, 0.91)], beats, 4, 0)
    expect(brief(out)).toEqual([
      [60, 0.125, 0.625],
      [62, 0.875, 0.9375],
    ])
  })
  it('extends the beats past the last one and before the first', () => {
    const late = [0.5, 1, 1.5, 2]
    expect(brief(alignToBeats([n(60, 0.05, 0.3), n(60, 3.01, 3.2)], late, 4, 0))).toEqual([
      [60, 0, 0.25],
      [60, 3, 3.25],
    ])
  })
  // beats that leave the notes unchanged
  const UNCHANGED = [
    ['three beats', [0, 0.5, 1]],
    ['beats too close after cleaning', [0, 0.1, 0.2, 0.3, 0.4]],
    ['non-finite and negative beats', [NaN, -1, 0, 0.5, Infinity]],
  ]
  it.each(UNCHANGED)('leaves notes alone with %s', (_, b) => {
    const notes = [n(60, 0.13, 0.6)]
    expect(alignToBeats(notes, b)).toBe(notes)
  })
})

describe('quantizeToBpm', () => {
  // bpm, note, expected [start, end]
  const CASES = [
    [120, n(60, 0.13, 0.14), [0.125, 0.25]],
    [120, n(60, 0.3, 0.8), [0.25, 0.75]],
    [120, n(60, -0.05, 0.2), [0, 0.25]],
    [40, n(60, 0.13, 0.14), [0.25, 0.5]],
    [500, n(60, 0.13, 0.14), [0.136364, 0.204545]],
    [NaN, n(60, 0.13, 0.14), [0.125, 0.25]],
  ]
  it.each(CASES)('at %s bpm', (bpm, note, [start, end]) => {
    const [out] = quantizeToBpm([note], bpm, 4)
    expect(out.start).toBeCloseTo(start, 5)
    expect(out.end).toBeCloseTo(end, 5)
  })
})

describe('cleanTranscribedNotes', () => {
  // description, notes, role, expected
  const CASES = [
    [
      'melody: same-pitch fragments within 50 ms merge',
      [n(60, 0, 0.3, 70), n(60, 0.34, 0.6, 90)],
      'melody',
      [[60, 0, 0.6]],
    ],
    ['melody: fragments under 30 ms vanish', [n(60, 0, 0.02), n(62, 0.1, 0.5)], 'melody', [[62, 0.1, 0.5]]],
    [
      'melody: an octave-and-fifth overtone under a long note is a ghost',
      [n(48, 0, 1), n(67, 0.1, 0.8)],
      'melody',
      [[48, 0, 1]],
    ],
    [
      'melody: a note a third above is no ghost',
      [n(48, 0, 1), n(52, 0.1, 0.8)],
      'melody',
      [
        [48, 0, 1],
        [52, 0.1, 0.8],
      ],
    ],
    ['bass: gap of 60 ms still merges', [n(40, 0, 0.3), n(40, 0.355, 0.6)], 'bass', [[40, 0, 0.6]]],
    [
      'harmony: a quiet octave above a longer note is a ghost',
      [n(48, 0, 1.2, 100), n(60, 0, 0.8, 60)],
      'harmony',
      [[48, 0, 1.2]],
    ],
    [
      'harmony: a loud octave of similar length is a real note',
      [n(48, 0, 1, 60), n(60, 0, 1, 100)],
      'harmony',
      [
        [48, 0, 1],
        [60, 0, 1],
      ],
    ],
    ['harmony: notes under 60 ms are removed', [n(60, 0, 0.05), n(64, 0, 1)], 'harmony', [[64, 0, 1]]],
  ]
  it.each(CASES)('%s', (_, notes, role, expected) => {
    expect(brief(cleanTranscribedNotes(notes, role))).toEqual(expected)
  })
})

describe('names and scales', () => {
  it.each([
    [60, 'C4'],
    [61, 'C#4'],
    [21, 'A0'],
    [0, 'C-1'],
  ])('pitch %i is %s', (p, name) => expect(noteName(p)).toBe(name))
  it.each([
    [9, 'minor', 'A minor'],
    [10, 'major', 'A# major'],
    [0, 'dorian', 'C major'],
    [-1, 'minor', 'B minor'],
  ])('key %i %s is %s', (k, m, name) => expect(keyName(k, m)).toBe(name))
  it('gives the natural minor and major steps', () => {
    expect(scaleSteps('minor')).toEqual([0, 2, 3, 5, 7, 8, 10])
    expect(scaleSteps('lydian')).toEqual([0, 2, 4, 5, 7, 9, 11])
  })
  it.each([
    [60.6, 0, 'major', 0.8, 60],
    [61, 0, 'major', 0.8, 61],
    [69.7, 9, 'minor', 0.8, 69],
    [59, 0, 'minor', 1.05, 60],
  ])('snaps %i in key %i %s (tolerance %s) to %i', (p, key, mode, tol, expected) =>
    expect(snapToScale(p, key, mode, tol)).toBe(expected),
  )
})
