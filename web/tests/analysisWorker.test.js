// The analysis requests on the real Essentia build, fed synthetic audio.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { describe, expect, it } from 'vitest'
import { handleAnalysisRequest } from '../src/audio/analysis/analysisRequests.js'
import { envelope11k } from '../src/audio/analysis/envelope.js'
import { essentiaLoader } from '../src/audio/analysis/loadEssentia.js'
import { keyFromDetector, tempoFromBeats } from '../src/audio/analysis/tempo.js'
import { chordProgression, clickTrack, renderTones } from './support/synthAudio.js'

const require = createRequire(import.meta.url)
const wasmBinary = readFileSync(require.resolve('essentia.js/dist/essentia-wasm.web.wasm'))
const loadEssentia = essentiaLoader({ wasmBinary })

async function ask(msg) {
  const answers = []
  await handleAnalysisRequest(msg, (m, transfer) => answers.push({ ...m, transfer }), loadEssentia)
  return answers
}
const final = (answers) => answers.filter((a) => a.type !== 'progress')

describe('run', () => {
  it('finds 120 BPM and its beats in a click track, and hands back the analysed samples', async () => {
    const x = clickTrack(120, 20, 48000)
    const answers = await ask({ type: 'run', sampleRate: 48000, channels: [x, x] })
    const [done] = final(answers)
    expect(done.type).toBe('done')
    expect(done.result.bpm).toBe(120)
    const gaps = done.result.beats.slice(1).map((b, i) => b - done.result.beats[i])
    expect(gaps.every((g) => Math.abs(g - 0.5) < 0.03)).toBe(true)
    expect(done.samples44100.length).toBe(20 * 44100)
    // The envelope the page reads energy from is made here, off its thread.
    expect(done.envelope11k).toEqual(envelope11k(done.samples44100))
    expect(done.transfer).toEqual([done.samples44100.buffer, done.envelope11k.buffer])
    const progress = answers.filter((a) => a.type === 'progress').map((a) => a.message)
    expect(progress).toEqual(
      expect.arrayContaining([
        '准备分析音频…',
        '加载 Essentia…',
        'BPM / 拍点（RhythmExtractor2013）…',
        '调性（KeyExtractor）…',
        '节拍分析完成',
      ]),
    )
    expect(progress.some((m) => /^准备音频 \d+%…$/.test(m))).toBe(true)
  }, 120000)

  it('names A minor for a chord progression in A minor', async () => {
    const A = [57, 60, 64, 45]
    const D = [50, 53, 57, 62]
    const E = [52, 56, 59, 64]
    const x = renderTones(chordProgression([A, D, E, A, A, D, E, A], 2), 16)
    const [done] = final(await ask({ type: 'run', sampleRate: 44100, channels: [x] }))
    expect(done.result).toMatchObject({ key: 9, mode: 'minor' })
  }, 120000)

  it('mixes a 5-second clip whole (not padded to the 12-second floor) and still reads its tempo', async () => {
    const x = clickTrack(120, 5)
    const [done] = final(await ask({ type: 'run', sampleRate: 44100, channels: [x] }))
    expect(done.type).toBe('done')
    expect(done.result.bpm).toBe(120)
    expect(done.samples44100.length).toBe(5 * 44100)
  }, 120000)

  // requests that get no answer at all
  const IGNORED = [
    ['no channels', { type: 'run', sampleRate: 44100, channels: [] }],
    ['no sample rate', { type: 'run', channels: [new Float32Array(10)] }],
    [
      'transcribe without a kind',
      { type: 'transcribe', sampleRate: 44100, channels: [new Float32Array(10)] },
    ],
    ['another type', { type: 'paint', sampleRate: 44100, channels: [new Float32Array(10)] }],
  ]
  it.each(IGNORED)('ignores a request with %s', async (_, msg) => {
    expect(await ask(msg)).toEqual([])
  })
})

describe('transcribe', () => {
  it('follows a sung line in pitch and time', async () => {
    const melody = [69, 72, 76].map((p, i) => ({
      pitch: p,
      start: i * 0.5,
      end: i * 0.5 + 0.45,
      amp: 0.3,
    }))
    const x = renderTones(melody, 1.6)
    const beats = Array.from({ length: 4 }, (_, i) => i * 0.5)
    const answers = await ask({
      type: 'transcribe',
      kind: 'vocal',
      sampleRate: 44100,
      channels: [x],
      key: 9,
      mode: 'minor',
      bpm: 120,
      beats,
    })
    const [done] = final(answers)
    expect(done.type).toBe('done')
    const found = done.result.notes.map((n) => n.pitch)
    expect(found).toEqual([69, 72, 76])
    done.result.notes.forEach((n, i) => expect(Math.abs(n.start - i * 0.5)).toBeLessThan(0.07))
    expect(answers.some((a) => a.message === '连续音高跟踪（PitchYin）…')).toBe(true)
  }, 180000)

  it('finds the root of each bass note', async () => {
    const line = [45, 45, 41, 43].map((p, i) => ({ pitch: p, start: i * 1, end: i * 1 + 0.7, amp: 0.5 }))
    const x = renderTones(line, 4.5, 44100, [1, 0.6, 0.3])
    const [done] = final(
      await ask({
        type: 'transcribe',
        kind: 'bass',
        sampleRate: 44100,
        channels: [x],
        key: 9,
        mode: 'minor',
        bpm: 120,
      }),
    )
    expect(done.result.notes.map((n) => n.pitch % 12)).toEqual([9, 9, 5, 7])
  }, 120000)

  it('reads chord tones from the spectrum', async () => {
    const x = renderTones(
      chordProgression(
        [
          [57, 60, 64, 67],
          [53, 57, 60, 64],
        ],
        2,
      ),
      4,
      44100,
      [1],
    )
    const beats = Array.from({ length: 9 }, (_, i) => i * 0.5)
    const [done] = final(
      await ask({
        type: 'transcribe',
        kind: 'chords',
        sampleRate: 44100,
        channels: [x],
        key: 9,
        mode: 'minor',
        bpm: 120,
        beats,
      }),
    )
    const classesAt = (t) =>
      [...new Set(done.result.notes.filter((n) => n.start <= t && n.end > t).map((n) => n.pitch % 12))].sort(
        (a, b) => a - b,
      )
    expect(classesAt(1)).toEqual([0, 4, 7, 9])
    expect(classesAt(3)).toEqual([0, 4, 5, 9])
  }, 120000)
})

describe('tempo and key readings', () => {
  it.each([
    [[0, 0.5, 1, 1.5], 120],
    [[0, 1, 2, 3], 120],
    [[0, 0.3, 0.6, 0.9], 100],
    [[0, 0.9, 1.8, 2.7], 133],
    [[0, 5, 10], 120],
  ])('beats %j give %i BPM', (beats, bpm) => expect(tempoFromBeats(beats)).toBe(bpm))
  it.each([
    ['Bb', 'minor', 10, 'minor'],
    [' c# ', 'major', 1, 'major'],
    ['Eb', 'minor', 3, 'minor'],
    ['H', 'major', 0, 'major'],
  ])('key %j %s is %i %s', (name, scale, key, mode) =>
    expect(keyFromDetector(name, scale)).toEqual({ key, mode }),
  )
})
