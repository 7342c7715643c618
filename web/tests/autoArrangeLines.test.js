// Bass and chord lines from transcribed notes: key snapping, the eighth
// grid, the chord per bar, and the whole path on synthesised audio with
// the real transcription model.
import { beforeAll, describe, expect, it } from 'vitest'
import * as tf from '@tensorflow/tfjs'
import '@tensorflow/tfjs-backend-wasm'
import { setBasicPitchModelSource } from '../src/audio/basicPitch.js'
import {
  barChords,
  barGrid,
  bassLine,
  cleanNotes,
  referenceLines,
  referencePartsAhead,
  snapToKey,
} from '../src/pages/arrange/auto/referenceLines.js'
import { buildDrumGrid } from '../src/pages/arrange/auto/packPlanner.js'
import { transcribeBuffer } from '../src/audio/transcribeStem.js'
import { renderMix } from '../src/pages/arrange/auto/mixRender.js'
import { audioBufferOf, basicPitchModelHandler } from './support/basicPitchModel.js'
import { renderTones } from './support/synthAudio.js'

const note = (pitch, start, end, velocity = 90) => ({ pitch, start, end, velocity })

describe('snapToKey', () => {
  it.each([
    [64, 0, 'minor', 63],
    [66, 0, 'minor', 65],
    [90, 0, 'minor', 77],
    [91, 0, 'minor', 67],
    [60, 0, 'minor', 60],
    [20, 0, 'minor', 32],
    [61, 0, 'major', 60],
    [70.4, 9, 'minor', 69],
  ])('%s in key %s %s → %s', (pitch, key, mode, want) => expect(snapToKey(pitch, key, mode)).toBe(want))
})

describe('barGrid and cleanNotes', () => {
  it('covers at least 8 bars at the tempo, 128 BPM when missing', () => {
    expect(barGrid({ bpm: 120, barCount: 3 })).toEqual([0, 2, 4, 6, 8, 10, 12, 14, 16])
    expect(barGrid({}).length).toBe(9)
    expect(barGrid({ bpm: 30, barCount: 10 })[1]).toBe(4)
  })
  it('drops broken notes, rounds pitches and bounds velocities', () => {
    expect(
      cleanNotes([
        note(60.6, 0, 1, 0),
        note(NaN, 0, 1),
        note(62, 1, 1),
        note(64, 0, 1, 300),
        { pitch: 65, start: 0, end: 1 },
      ]),
    ).toEqual([note(61, 0, 1, 80), note(64, 0, 1, 127), note(65, 0, 1, 80)])
  })
})

describe('bassLine', () => {
  const a = { bpm: 120, key: 0, mode: 'minor', durationSec: 4 } // eighth = 0.25 s

  it('keeps the heaviest note of a slot and joins repeated eighths', () => {
    const notes = [
      note(36, 0, 0.2, 60),
      note(43, 0.02, 0.1, 100),
      note(36, 0.25, 0.45),
      note(36, 0.5, 0.7),
      note(39, 1, 1.2),
    ]
    expect(bassLine(notes, a)).toEqual([
      { pitch: 36, start: 0, end: 0.5 + 0.18, velocity: 90 },
      { pitch: 39, start: 1, end: 1.18, velocity: 90 },
    ])
  })
  it('separates notes across one empty slot and raises soft ones to 70', () => {
    const out = bassLine([note(36, 0, 0.2, 40), note(36, 0.5, 0.7, 40)], a)
    expect(out.map((n) => [n.start, n.velocity])).toEqual([
      [0, 70],
      [0.5, 70],
    ])
  })
  it('clamps late notes to the last slot and covers 180 s without a duration', () => {
    const out = bassLine([note(36, 500, 501)], { bpm: 120, key: 0, mode: 'minor' })
    expect(out[0].start).toBe(179.75)
  })
})

describe('barChords', () => {
  const a = { bpm: 120, barCount: 8 } // bars of 2 s
  it('fills chords from the root, the harmony and the previous chord', () => {
    const bass = [note(45, 0, 2), note(43, 4, 6)]
    const harmony = [
      note(60, 0, 2, 80),
      note(64, 0, 2, 80),
      note(67, 0, 2, 80),
      note(69, 0, 2, 40),
      note(62, 2, 4), // bar 1: no bass, root A from before, one other class
      note(67, 4, 6), // bar 2: root G only
    ]
    const out = barChords(harmony, a, bass)
    expect(out).toHaveLength(8 * 3)
    const pcs = (bar) => out.slice(bar * 3, bar * 3 + 3).map((n) => n.pitch - 60)
    expect(pcs(0)).toEqual([9, 0, 4]) // root A first, then the heaviest
    expect(pcs(1)).toEqual([9, 2, 0]) // root, D, then the minor third
    expect(pcs(2)).toEqual([7, 2, 0]) // only the root: the previous second and third
    expect(pcs(3)).toEqual([7, 2, 0]) // nothing at all: the previous chord again
    expect(out[0]).toEqual({ pitch: 69, start: 0.5, end: 0.5 + 0.4, velocity: 68 })
  })
  it('starts from C minor and adds the fifth when a third is present', () => {
    const out = barChords([note(63, 0, 2)], { bpm: 120, barCount: 1 }, [])
    expect(out.slice(0, 3).map((n) => n.pitch)).toEqual([60, 63, 67])
    expect(out).toHaveLength(24)
  })
})

describe('referenceLines', () => {
  beforeAll(() => setBasicPitchModelSource(basicPitchModelHandler(), () => tf.setBackend('wasm')))

  it('locks a synthesised bass to the key and derives chords from it', async () => {
    const tones = [45, 45, 48, 43].map((pitch, i) => ({ pitch, start: i * 1, end: i * 1 + 0.9, amp: 0.5 }))
    const x = renderTones(tones, 4.5, 44100, [1, 0.5])
    const progress = []
    const analysis = { bpm: 120, key: 9, mode: 'minor', barCount: 2, durationSec: 4.5, beatsSec: [0, 0.5] }
    const score = await referenceLines(audioBufferOf([x, x], 44100), analysis, (t, p) =>
      progress.push([t, p]),
    )
    expect(score.state).toBe('complete')
    expect(score.bpm).toBe(120)
    expect(score.beats).toEqual([0, 0.5])
    const bass = score.instruments.find((i) => i.name === 'Bass')
    expect(bass.notes.length).toBeGreaterThan(0)
    for (const n of bass.notes)
      expect([0, 2, 3, 5, 7, 8, 10].map((d) => (9 + d) % 12)).toContain(n.pitch % 12)
    expect(score.instruments.find((i) => i.name === 'Chords').notes).toHaveLength(8 * 3)
    expect(progress[0]).toEqual(['扒参考曲贝斯…', 8])
    expect(progress.at(-1)).toEqual(['已按小节锁定贝斯根音与和弦', 96])
    expect(progress.every(([, p], i) => i === 0 || p >= progress[i - 1][1] || p === 40)).toBe(true)
  }, 120000)

  // The model's frames depend on the audio alone: one run serves both parts,
  // which come out as two transcriptions of their own would give them.
  it('takes the bass and the chords from one run of the model', async () => {
    const tones = [45, 45, 48, 43].flatMap((pitch, i) => [
      { pitch, start: i, end: i + 0.9, amp: 0.4 },
      { pitch: pitch + 24, start: i, end: i + 0.9, amp: 0.2 },
      { pitch: pitch + 27, start: i, end: i + 0.9, amp: 0.2 },
    ])
    const x = renderTones(tones, 4.5, 44100, [1, 0.5])
    const audio = audioBufferOf([x, x], 44100)
    const analysis = { bpm: 120, key: 9, mode: 'minor', barCount: 2, durationSec: 4.5 }
    const progress = []
    const score = await referenceLines(audio, analysis, (t) => progress.push(t))
    expect(progress.filter((t) => t.includes('加载模型'))).toEqual(['贝斯 加载模型…'])
    expect(progress).toContain('扒参考曲和弦…')

    const bassNotes = cleanNotes((await transcribeBuffer(audio, 'bass')).notes)
    const harmony = cleanNotes((await transcribeBuffer(audio, 'chords')).notes)
    const bass = bassLine(bassNotes, analysis)
    expect(bass.length).toBeGreaterThan(0)
    expect(score.instruments).toEqual([
      { name: 'Bass', notes: bass },
      { name: 'Chords', notes: barChords(harmony.length > 0 ? harmony : bassNotes, analysis, bass) },
    ])
  }, 120000)

  // Started before anyone follows it: the follower that comes later sees
  // the progress where it stands, then the rest, and gets the lines a
  // transcription of its own would give; a failed one answers null.
  it('serves lines transcribed ahead, and null where that transcription failed', async () => {
    const tones = [45, 48, 43, 45].map((pitch, i) => ({ pitch, start: i, end: i + 0.9, amp: 0.5 }))
    const x = renderTones(tones, 4.5, 44100, [1, 0.5])
    const audio = audioBufferOf([x, x], 44100)
    const analysis = { bpm: 120, key: 9, mode: 'minor', barCount: 2, durationSec: 4.5 }
    const ahead = referencePartsAhead(audio)
    await new Promise((resolve) => setTimeout(resolve, 50))
    const progress = []
    const score = await ahead.lines(analysis, (t, p) => progress.push([t, p]))
    expect(score).toEqual(await referenceLines(audio, analysis))
    expect(score.instruments.find((i) => i.name === 'Bass').notes.length).toBeGreaterThan(0)
    expect(progress.length).toBeGreaterThan(1)
    expect(progress.at(-1)).toEqual(['已按小节锁定贝斯根音与和弦', 96])
    // A second flow on the same reference: no new transcription, the same lines.
    expect(await ahead.lines(analysis)).toEqual(score)

    const empty = referencePartsAhead(audioBufferOf([new Float32Array(0)], 44100))
    expect(await empty.lines(analysis)).toBeNull()
  }, 120000)

  // The analysis of a silent song finds no tempo and no bars: the lines fall
  // back to 128 BPM and 8 bars, the chords to C minor, and the drums and
  // chords still render to a playable mix.
  it('a reference of silence at bpm 0 gives default chords, no bass, and still renders', async () => {
    const analysis = { bpm: 0, key: 0, mode: 'minor', barCount: 0, durationSec: 4, beatsSec: [] }
    const silent = new Float32Array(4 * 44100)
    const score = await referenceLines(audioBufferOf([silent, silent], 44100), analysis)
    expect(score.instruments.map((i) => i.name)).toEqual(['Chords'])
    const chords = score.instruments[0].notes
    expect(chords).toHaveLength(8 * 3)
    expect(chords.slice(0, 3).map((n) => n.pitch)).toEqual([60, 63, 67])
    expect(chords[0].start).toBeCloseTo(240 / 128 / 4, 9)

    const kick = audioBufferOf([Float32Array.from({ length: 2205 }, (_, i) => Math.exp(-i / 300))], 44100)
    const events = buildDrumGrid(analysis, { kick: [{ absPath: '/lib/Vol 1/Kick.wav' }] }, 0)
    expect(events).toHaveLength(8 * 4)
    expect(events[1].time).toBeCloseTo(60 / 128, 9)
    const mix = await renderMix(events, () => {}, { bpm: 0, midi: score, decode: async () => kick })
    expect(mix.durationSec).toBeCloseTo(31 * (60 / 128) + 0.42 + 0.4, 6)
    expect(mix.masterWav.length).toBe(44 + Math.ceil(mix.durationSec * 44100) * 4)
    const v = new DataView(mix.masterWav.buffer)
    let peak = 0
    for (let i = 44; i < mix.masterWav.length; i += 2) peak = Math.max(peak, Math.abs(v.getInt16(i, true)))
    expect(peak).toBeGreaterThan(10000)
  }, 120000)
})
