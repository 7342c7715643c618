// The transcription model's windows run in runs of several, on several
// runners answering in any order, and its tensor copies through the copy
// kernels: the frames and the notes are those of one window at a time.
import { beforeAll, describe, expect, it } from 'vitest'
import * as tf from '@tensorflow/tfjs'
import '@tensorflow/tfjs-backend-wasm'
import {
  KEPT_FRAMES,
  MODEL_RATE,
  MODEL_WINDOW,
  PITCHES,
  runBasicPitch,
  runModelWindows,
  runPlan,
  setBasicPitchModelSource,
  windowPlan,
  windowSamples,
  WINDOWS_PER_RUN,
} from '../src/audio/basicPitch.js'
import { installCopyKernels } from '../src/audio/tfCopyKernels.js'
import { notesOfFlatRows, notesOfKind } from '../src/audio/transcribeRequests.js'
import { POOL_ENDED_TEXT, STUCK_WORKER_TEXT, windowPool, windowWorkerCount } from '../src/audio/windowPool.js'
import { basicPitchModelHandler } from './support/basicPitchModel.js'
import { oneWindowAtATime } from './support/oneWindowAtATime.js'
import { readWav } from '../src/audio/wavRead.js'
import { resampleMono } from '../src/audio/resample.js'
import { melodyNotes, tones, wav } from '../../tests/e2e/lib/stem-audio.mjs'

const useWasm = () => tf.setBackend('wasm').then(installCopyKernels)
beforeAll(() => setBasicPitchModelSource(basicPitchModelHandler(), useWasm))

const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Each window's rows made from its own samples (its first sample and the
// row's place), so rows out of place show.
function fakeModel(samples, count) {
  const notes = new Float32Array(count * KEPT_FRAMES * PITCHES)
  const onsets = new Float32Array(notes.length)
  for (let w = 0; w < count; w++)
    for (let f = 0; f < KEPT_FRAMES; f++) {
      const i = (w * KEPT_FRAMES + f) * PITCHES
      notes[i] = samples[w * MODEL_WINDOW + 3840]
      notes[i + 1] = f
      onsets[i] = -notes[i]
    }
  return { notes, onsets }
}

describe('windows of a signal', () => {
  it.each([
    ['no frame at all', 100, 0, 0],
    ['one window', 22050, 86, 1],
    ['a last window cut short', 22050 * 9, 774, 6],
  ])('plans %s', (_name, length, expected, windows) => {
    expect(windowPlan(length)).toEqual({ expected, windows })
  })

  it('cuts windows one step apart after half an overlap of zeros, the last filled with zeros', () => {
    const signal = Float32Array.from({ length: 80000 }, (_, i) => i + 1)
    const both = windowSamples(signal, 1, 2)
    expect(both.length).toBe(2 * MODEL_WINDOW)
    expect(both[0]).toBe(36164 - 3840 + 1)
    const first = windowSamples(signal, 0, 1)
    expect(first.slice(0, 3840).every((v) => v === 0)).toBe(true)
    expect(first[3840]).toBe(1)
    const last = both.subarray(MODEL_WINDOW)
    expect(last[0]).toBe(2 * 36164 - 3840 + 1)
    expect(last[80000 - (2 * 36164 - 3840) - 1]).toBe(80000)
    expect(last[80000 - (2 * 36164 - 3840)]).toBe(0)
  })

  // [windows, workers, run sizes]: one window first for every worker, then
  // an equal share for each, in runs of at most WINDOWS_PER_RUN windows, the
  // longer first.
  it.each([
    [37, 7, [1, 1, 1, 1, 1, 1, 1, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2]],
    [5, 7, [1, 1, 1, 1, 1]],
    [9, 1, [1, 4, 4]],
    [8, 2, [1, 1, 3, 3]],
    [1, 1, [1]],
  ])('cuts %i windows for %i workers into runs of %j', (windows, workers, sizes) => {
    const runs = runPlan(windows, workers)
    expect(runs.map((r) => r.count)).toEqual(sizes)
    expect(runs.map((r) => r.first)).toEqual(
      sizes.map((_, i) => sizes.slice(0, i).reduce((a, b) => a + b, 0)),
    )
    expect(Math.max(...sizes)).toBeLessThanOrEqual(WINDOWS_PER_RUN)
  })

  it('puts runs answered out of order back in window order, cut at the expected frames', async () => {
    const signal = Float32Array.from({ length: 22050 * 15 + 123 }, (_, i) => i)
    const { expected, windows } = windowPlan(signal.length)
    expect(windows).toBeGreaterThan(2 * WINDOWS_PER_RUN)
    const progress = []
    // Later runs answer first.
    let calls = 0
    const run = async (samples, count) => {
      await later(40 - 10 * calls++)
      return fakeModel(samples, count)
    }
    const { frames, onsets } = await runBasicPitch(signal, (m, p) => progress.push(p), { run, parallel: 3 })
    expect(frames).toHaveLength(expected)
    expect(onsets).toHaveLength(expected)
    frames.forEach((row, t) => {
      const w = Math.floor(t / KEPT_FRAMES)
      expect(row).toHaveLength(PITCHES)
      expect(row[0]).toBe(w * 36164)
      expect(row[1]).toBe(t % KEPT_FRAMES)
      expect(onsets[t][0]).toBe(-row[0])
    })
    expect(progress[0]).toBe(12)
    expect(progress.at(-1)).toBe(90)
    expect(progress.every((p, i) => i === 0 || p >= progress[i - 1])).toBe(true)
  })
})

describe('the model in runs of windows', () => {
  // The stem benchmark's vocal stem, as the page reads it from its WAV file
  // (a sung line of held notes), its first 20 seconds: 13 windows, four runs.
  const file = wav(tones(melodyNotes([64, 67, 69, 72, 69, 67, 64, 62], 60), 60))
  const { sampleRate, channels } = readWav(file.buffer.slice(file.byteOffset, file.byteOffset + file.length))
  const signal = resampleMono(channels, sampleRate, MODEL_RATE, 20)

  it('gives the frames and notes of one window at a time, on runners answering out of order', async () => {
    const before = await oneWindowAtATime(signal)
    let calls = 0
    const run = async (samples, count) => {
      const result = await runModelWindows(samples, count)
      await later(calls++ % 2 ? 0 : 30)
      return result
    }
    const after = await runBasicPitch(signal, () => {}, { run, parallel: 3 })
    expect(after.frames.length).toBe(before.frames.length)
    expect(after.frames.map((r) => Array.from(r))).toEqual(before.frames)
    expect(after.onsets.map((r) => Array.from(r))).toEqual(before.onsets)
    const notes = notesOfKind(after.frames, after.onsets, 'vocal')
    expect(notes.length).toBeGreaterThan(30)
    expect(notes).toEqual(notesOfKind(before.frames, before.onsets, 'vocal'))
    // Sent to a worker to decode, the frames go as one array of rows.
    const flat = (rows) => Float32Array.from(rows.flatMap((r) => Array.from(r)))
    for (const kind of ['bass', 'chords', 'vocal']) {
      const want = notesOfKind(before.frames, before.onsets, kind)
      expect(notesOfKind(after.frames, after.onsets, kind)).toEqual(want)
      expect(notesOfFlatRows(flat(after.frames), flat(after.onsets), kind)).toEqual(want)
    }
  }, 300000)
})

describe('the copy kernels', () => {
  // [what, op]: each op is run on the cpu backend and on the WebAssembly one
  // with the copy kernels in place.
  const x = () =>
    tf.tensor4d(
      Float32Array.from({ length: 2 * 5 * 7 * 3 }, (_, i) => i * 0.5 - 7),
      [2, 5, 7, 3],
    )
  const wide = () =>
    tf.tensor3d(
      Float32Array.from({ length: 3 * 4 * 40 }, (_, i) => i),
      [3, 4, 40],
    )
  const CASES = [
    ['a slice of rows of three', () => tf.slice(x(), [1, 1, 2, 0], [1, 3, 4, 3])],
    ['a slice of single values', () => tf.slice(x(), [0, 0, 1, 1], [2, 5, 5, 1])],
    ['a slice of long rows', () => tf.slice(wide(), [1, 1, 3], [2, 2, 30])],
    ['a slice to the end', () => tf.slice(x(), [0, 2], [-1, -1])],
    ['a join on the last axis', () => tf.concat([x(), x().mul(2), x().slice([0, 0, 0, 0], [2, 5, 7, 1])], 3)],
    ['a join on the first axis', () => tf.concat([x(), x()], 0)],
    ['a join of long rows', () => tf.concat([wide(), wide().add(1)], 2)],
    ['a join of whole ints', () => tf.concat([tf.tensor1d([1, 2], 'int32'), tf.tensor1d([3], 'int32')])],
    ['a stack on a new last axis', () => tf.stack([x(), x().neg()], -1)],
    ['a stack on the first axis', () => tf.stack([wide(), wide()], 0)],
    ['a strided slice of whole steps', () => tf.stridedSlice(x(), [0, 1, 2, 0], [2, 4, 7, 2], [1, 1, 1, 1])],
    ['a strided slice by twos', () => tf.stridedSlice(x(), [0, 0, 0, 0], [2, 5, 7, 3], [1, 2, 2, 1])],
    ['a strided slice that drops an axis', () => tf.stridedSlice(x(), [0, 1], [2, 2], [1, 1], 0, 0, 0, 0, 2)],
  ]

  it.each(CASES)('gives %s as the cpu backend does', async (_what, op) => {
    await tf.setBackend('cpu')
    const want = tf.tidy(op)
    const wantShape = want.shape
    const wantValues = await want.data()
    want.dispose()
    await useWasm()
    const got = tf.tidy(op)
    expect(got.shape).toEqual(wantShape)
    expect(Array.from(await got.data())).toEqual(Array.from(wantValues))
    got.dispose()
  })
})

describe('the window pool', () => {
  // Workers in this process: each answers its run after `delay` ms (in turn
  // from the list), or breaks when told to.
  function fakeWorkers({ delays = [5], breakOn = () => false, refuse = 0 } = {}) {
    const started = []
    let made = 0
    const start = () => {
      if (made++ < refuse) throw new Error('no workers here')
      const w = {
        runs: 0,
        terminated: false,
        posted: [],
        terminate() {
          w.terminated = true
        },
        postMessage(msg, transfer) {
          w.posted.push({ msg, transfer })
          const n = w.runs++
          setTimeout(
            () => {
              if (w.terminated) return
              if (breakOn(w, n)) w.onerror({ message: 'broken', preventDefault() {} })
              else if (msg.kind) w.onmessage({ data: { id: msg.id, notes: [{ kind: msg.kind, worker: w }] } })
              else w.onmessage({ data: { id: msg.id, ...fakeModel(msg.samples, msg.count) } })
            },
            delays[n % delays.length],
          )
        },
      }
      started.push(w)
      return w
    }
    return { start, started }
  }

  const signal = Float32Array.from({ length: 22050 * 20 }, (_, i) => i)
  const here = []
  const fallback = async (samples, count) => {
    here.push(count)
    return fakeModel(samples, count)
  }
  const framesOf = async (pool) => {
    const { frames } = await runBasicPitch(signal, () => {}, {
      run: pool.run,
      parallel: pool.size + 1,
      workers: pool.size,
    })
    return frames.map((r) => [r[0], r[1]])
  }
  let want
  beforeAll(async () => {
    want = await framesOf({ run: fallback, size: 1 })
    here.length = 0
  })

  it('shares the runs among its workers, hands the samples over and tells where the model is', async () => {
    const { start, started } = fakeWorkers({ delays: [9, 1, 4] })
    const pool = windowPool({
      size: 3,
      start,
      modelUrl: 'korval://localhost/basic-pitch/model.json',
      fallback,
    })
    expect(await framesOf(pool)).toEqual(want)
    expect(started).toHaveLength(3)
    expect(started.every((w) => w.runs > 0)).toBe(true)
    const { msg, transfer } = started[0].posted[0]
    expect(msg.modelUrl).toBe('korval://localhost/basic-pitch/model.json')
    expect(transfer).toEqual([msg.samples.buffer])
    expect(here).toEqual([])
    pool.end()
    expect(started.every((w) => w.terminated)).toBe(true)
  })

  it('gives every worker an equal share of a minute’s windows', async () => {
    const { start, started } = fakeWorkers({ delays: [3] })
    const pool = windowPool({ size: 7, start, fallback })
    const minute = new Float32Array(22050 * 60)
    expect(windowPlan(minute.length).windows).toBe(37)
    await runBasicPitch(minute, () => {}, { run: pool.run, parallel: 8, workers: 7 })
    const shares = started.map((w) => w.posted.reduce((n, { msg }) => n + msg.count, 0))
    expect(shares.reduce((a, b) => a + b, 0)).toBe(37)
    expect(Math.max(...shares)).toBe(6)
    pool.end()
  })

  it('readies each worker ahead of its first run, and loses no run to a worker that broke while readying', async () => {
    const breaking = fakeWorkers({ breakOn: (w, n) => w === breaking.started[1] && n === 0 })
    const pool = windowPool({
      size: 3,
      start: breaking.start,
      modelUrl: 'korval://localhost/m.json',
      fallback,
    })
    pool.ready()
    pool.ready()
    expect(breaking.started).toHaveLength(3)
    for (const w of breaking.started) {
      expect(w.posted).toHaveLength(1)
      expect(w.posted[0].msg).toMatchObject({ count: 0, modelUrl: 'korval://localhost/m.json' })
    }
    expect(await framesOf(pool)).toEqual(want)
    expect(breaking.started[1].terminated).toBe(true)
    expect(breaking.started[1].posted).toHaveLength(1)
    expect(here).toEqual([])
    pool.end()
  })

  it('decodes the kinds side by side on two workers, and here when none is left', async () => {
    const frames = new Float32Array(3 * PITCHES)
    const { start, started } = fakeWorkers({ delays: [20] })
    const pool = windowPool({ size: 3, start, fallback })
    const [bass, chords] = await Promise.all([
      pool.decode(frames, frames, 'bass'),
      pool.decode(frames, frames, 'chords'),
    ])
    expect([bass[0].kind, chords[0].kind]).toEqual(['bass', 'chords'])
    expect(bass[0].worker).not.toBe(chords[0].worker)
    expect(started[0].posted[0].msg).toMatchObject({ kind: 'bass', frames, onsets: frames })
    pool.end()

    const none = fakeWorkers({ refuse: 2 })
    const decodedHere = []
    const fallbackDecode = async (f, o, kind) => decodedHere.push(kind) && [{ kind }]
    const empty = windowPool({ size: 2, start: none.start, fallback, fallbackDecode })
    expect(await empty.decode(frames, frames, 'vocal')).toEqual([{ kind: 'vocal' }])
    expect(decodedHere).toEqual(['vocal'])
  })

  it('gives a broken worker’s run to another, and runs here when none is left', async () => {
    const breaking = fakeWorkers({ breakOn: (w, n) => w === breaking.started[0] && n === 1 })
    const pool = windowPool({ size: 2, start: breaking.start, fallback })
    expect(await framesOf(pool)).toEqual(want)
    expect(breaking.started[0].terminated).toBe(true)
    expect(here).toEqual([])

    const none = fakeWorkers({ refuse: 2 })
    expect(await framesOf(windowPool({ size: 2, start: none.start, fallback }))).toEqual(want)
    expect(here.length).toBeGreaterThan(0)
  })

  // Stands in for the browser's Worker: takes what it is given and never
  // answers, nor fails.
  class SilentWorker {
    constructor() {
      this.posted = []
      this.terminated = false
    }
    postMessage(msg) {
      this.posted.push(msg)
    }
    terminate() {
      this.terminated = true
    }
  }
  const silentWorkers = () => {
    const made = []
    return { made, start: () => made[made.push(new SilentWorker()) - 1] }
  }
  const someWindows = signal.subarray(0, 22050 * 4)
  // Nothing a stuck or ended pool was asked for may run here instead.
  const ranHere = []
  const notHere = async (samples, count) => ranHere.push(count)

  it('ends a worker silent past its limit and fails its run in Chinese, leaving the idle one be', async () => {
    const { made, start } = silentWorkers()
    const pool = windowPool({ size: 2, start, fallback: notHere, stallMs: 20 })
    await expect(pool.run(someWindows, 1)).rejects.toThrow(STUCK_WORKER_TEXT)
    expect(made.map((w) => [w.posted.length, w.terminated])).toEqual([
      [1, true],
      [0, false],
    ])
    expect(ranHere).toEqual([])
  })

  it('fails the runs it gave out and those still waiting when ended, and any asked after', async () => {
    const { made, start } = silentWorkers()
    const pool = windowPool({ size: 1, start, fallback: notHere, fallbackDecode: notHere })
    const given = pool.run(someWindows, 1)
    const waiting = pool.decode(new Float32Array(88), new Float32Array(88), 'bass')
    expect(made[0].posted).toHaveLength(1)
    pool.end()
    await expect(given).rejects.toThrow(POOL_ENDED_TEXT)
    await expect(waiting).rejects.toThrow(POOL_ENDED_TEXT)
    await expect(pool.run(someWindows, 1)).rejects.toThrow(POOL_ENDED_TEXT)
    expect(made).toHaveLength(1)
    expect(made[0].terminated).toBe(true)
    expect(ranHere).toEqual([])
  }, 5000)

  it('fails a run with the words of the worker', async () => {
    const start = () => {
      const w = {
        terminate() {},
        postMessage(msg) {
          setTimeout(() => w.onmessage({ data: { id: msg.id, message: 'model failed' } }), 1)
        },
      }
      return w
    }
    await expect(framesOf(windowPool({ size: 2, start, fallback }))).rejects.toThrow('model failed')
  })

  it.each([
    [8, 7],
    [2, 1],
    [1, 1],
    [32, 8],
  ])('on %i cores starts %i workers', (cores, count) => {
    expect(windowWorkerCount(cores)).toBe(count)
  })
})
