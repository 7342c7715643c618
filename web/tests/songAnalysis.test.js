import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { describe, expect, it, vi } from 'vitest'
import { handleAnalysisRequest } from '../src/audio/analysis/analysisRequests.js'
import { essentiaLoader } from '../src/audio/analysis/loadEssentia.js'
import { analyzeSong, cuePoint, phraseBarsOf, sectionsOf } from '../src/audio/songAnalysis.js'
import { receivePieces } from '../src/audio/samplePieces.js'
import { workScope } from '../src/audio/workCancel.js'
import { audioBufferOf } from './support/basicPitchModel.js'
import { clickTrack } from './support/synthAudio.js'

const require = createRequire(import.meta.url)
const loadEssentia = essentiaLoader({
  wasmBinary: readFileSync(require.resolve('essentia.js/dist/essentia-wasm.web.wasm')),
})

// The worker's requests run in this thread, answering the way a worker does
// (the samples arrive in pieces, as they do in the worker).
function inProcessWorker() {
  const handle = receivePieces(handleAnalysisRequest)
  const w = {
    terminated: false,
    onmessage: null,
    postMessage(msg) {
      handle(msg, (m) => !w.terminated && w.onmessage?.({ data: m }), loadEssentia)
    },
    terminate() {
      w.terminated = true
    },
  }
  return w
}

// A worker that answers its request (its samples gathered from their
// pieces) with the given messages, or never.
function scriptedWorker(messages, seen = {}) {
  const take = receivePieces((request) => {
    seen.request = request
    for (const m of messages) setTimeout(() => w.onmessage?.({ data: m }))
  })
  const w = {
    onmessage: null,
    postMessage(msg) {
      take(msg)
    },
    terminate() {
      seen.terminated = true
    },
  }
  return w
}

describe('analyzeSong', () => {
  it('analyses a click track end to end with the real worker requests', async () => {
    const x = clickTrack(120, 30)
    const progress = []
    const a = await analyzeSong(audioBufferOf([x, x], 44100), (m, p) => progress.push([m, p]), {
      createWorker: inProcessWorker,
    })
    expect(a).toMatchObject({ bpm: 120, timeSignature: '4/4', phraseBars: 8, barCount: 15, durationSec: 30 })
    expect(a.beatsSec.length).toBeGreaterThan(50)
    expect(a.energyByBar.every((e) => e >= 0 && e <= 1)).toBe(true)
    expect(a.sections.reduce((s, x) => s + x.barCount, 0)).toBe(15)
    expect(a.cueSec).toBeGreaterThanOrEqual(0)
    expect(progress[0]).toEqual(['启动后台分析线程…', 4])
    expect(progress.map(([m]) => m)).toEqual(
      expect.arrayContaining(['拷贝分析窗口到后台…', '加载 Essentia…', '能量曲线与段落…', '织体统计…']),
    )
    expect(progress.at(-1)).toEqual(['完成', 100])
  }, 120000)

  it('sends only the first 480 s to the worker but reports the full duration', async () => {
    const seen = {}
    const tenMinutes = audioBufferOf([new Float32Array(600 * 8000)], 8000)
    const samples = new Float32Array(44100 * 10)
    const a = await analyzeSong(tenMinutes, () => {}, {
      createWorker: () =>
        scriptedWorker(
          [{ type: 'done', result: { bpm: 0, key: 9, mode: 'minor', beats: [] }, samples44100: samples }],
          seen,
        ),
    })
    expect(seen.request.channels[0].length).toBe(480 * 8000)
    expect(seen.terminated).toBe(true)
    // A tempo of 0 is read at the default tempo, without dividing by it.
    expect(a).toMatchObject({ bpm: 120, key: 9, mode: 'minor', durationSec: 600, cueSec: 0 })
    expect(a.beatsSec).toBeUndefined()
    expect(a.energyByBar.every(Number.isFinite)).toBe(true)
  }, 120000)

  // worker behaviour, error text
  const FAILURES = [
    ['an error without text', () => scriptedWorker([{ type: 'error' }]), '分析失败'],
    [
      'an error with text',
      () =>
        scriptedWorker([
          { type: 'progress', message: 'x' },
          { type: 'error', message: 'Essentia 崩了' },
        ]),
      'Essentia 崩了',
    ],
    ['a done without samples', () => scriptedWorker([{ type: 'done', result: { bpm: 120 } }]), '分析失败'],
    [
      'a worker that cannot start',
      () => {
        throw new Error('no workers here')
      },
      'no workers here',
    ],
    ['a worker that never answers', () => scriptedWorker([]), '分析超时。请先用较短片段再试。'],
  ]
  it.each(FAILURES)('fails on %s', async (_, createWorker, text) => {
    const audio = audioBufferOf([new Float32Array(44100)], 44100)
    await expect(analyzeSong(audio, () => {}, { createWorker, timeoutMs: 200 })).rejects.toThrow(text)
  })

  it('ends its worker at once when the page’s work is cancelled', async () => {
    const audio = audioBufferOf([new Float32Array(44100)], 44100)
    const seen = {}
    const scope = workScope()
    const analysis = analyzeSong(audio, () => {}, {
      createWorker: () => scriptedWorker([{ type: 'progress', message: '节拍…' }], seen),
      signal: scope.signal,
    })
    await vi.waitFor(() => expect(seen.request).toBeTruthy())
    scope.renew()
    await expect(analysis).rejects.toMatchObject({ name: 'WorkCancelled' })
    expect(seen.terminated).toBe(true)
  })
})

describe('song structure', () => {
  it('uses 8-bar phrases below 24 bars and finds 16 where the energy repeats every 16', () => {
    expect(phraseBarsOf(new Array(23).fill(0.5))).toBe(8)
    const sixteen = Array.from({ length: 64 }, (_, i) => (i % 16 < 8 ? 1 : 0.1))
    expect(phraseBarsOf(sixteen)).toBe(16)
  })

  it('lays quiet and loud parts out as whole half-phrase sections covering every bar', () => {
    const e = [...new Array(16).fill(0.2), ...new Array(16).fill(1), ...new Array(10).fill(0.2)]
    const s = sectionsOf(e, 8)
    expect(s.map((x) => [x.startBar, x.barCount, x.role])).toEqual([
      [0, 12, 'low'],
      [12, 4, 'rise'],
      [16, 16, 'peak'],
      [32, 4, 'rise'],
      [36, 6, 'low'],
    ])
  })

  it('moves the cue half a beat when the off-beats are louder, back to a bar line', () => {
    const beats = Array.from({ length: 16 }, (_, i) => i * 0.5)
    const x = new Float32Array(44100 * 8)
    for (const b of beats) for (let i = 0; i < 400; i++) x[Math.round((b + 0.25) * 44100) + i] = 0.8
    expect(cuePoint(x, beats, 120)).toBeCloseTo(0.25, 5)
    expect(
      cuePoint(
        new Float32Array(44100 * 8),
        beats.map((b) => b + 0.3),
        120,
      ),
    ).toBeCloseTo(0.3, 5)
    expect(cuePoint(x, [], 120)).toBe(0)
  })
})
