// Stems to MIDI with the real basic-pitch model on synthesised audio.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import * as tf from '@tensorflow/tfjs'
import '@tensorflow/tfjs-backend-wasm'
import { setBasicPitchModelSource } from '../src/audio/basicPitch.js'
import {
  estimateKeyFromNotes,
  ornamentVocal,
  transcribeBuffer,
  transcribeBufferKinds,
  readyTranscriber,
  transcribeStems,
} from '../src/audio/transcribeStem.js'
import { handleTranscribeRequest } from '../src/audio/transcribeRequests.js'
import { receivePieces } from '../src/audio/samplePieces.js'
import { STUCK_TRANSCRIBER_TEXT } from '../src/audio/transcribeStem.js'
import { workScope } from '../src/audio/workCancel.js'
import { audioBufferOf, basicPitchModelHandler } from './support/basicPitchModel.js'
import { renderTones } from './support/synthAudio.js'
import { installAudioFakes, removeAudioFakes } from './support/fakeAudio.js'

import { installFakeShell, removeFakeShell } from './support/fakeShell.js'

beforeAll(() => setBasicPitchModelSource(basicPitchModelHandler(), () => tf.setBackend('wasm')))

const MELODY = [64, 67, 69, 72, 69, 67, 64, 62].map((pitch, i) => ({
  pitch,
  start: 0.3 + i * 0.5,
  end: 0.3 + i * 0.5 + 0.4,
  amp: 0.3,
}))

describe('transcribeBuffer', () => {
  it('finds a synthesised melody within a semitone and 50 ms', async () => {
    const x = renderTones(MELODY, 4.8, 44100, [1])
    const progress = []
    const { notes } = await transcribeBuffer(audioBufferOf([x, x], 44100), 'lead', (m, p) =>
      progress.push([m, p]),
    )
    expect(notes).toHaveLength(MELODY.length)
    notes.forEach((n, i) => {
      expect(Math.abs(n.pitch - MELODY[i].pitch)).toBeLessThanOrEqual(1)
      expect(Math.abs(n.start - MELODY[i].start)).toBeLessThan(0.05)
      expect(n.velocity).toBeGreaterThanOrEqual(1)
      expect(n.velocity).toBeLessThanOrEqual(127)
    })
    const messages = progress.map(([m]) => m)
    expect(messages.slice(0, 3)).toEqual(['准备 Basic Pitch…', '加载模型…', 'Basic Pitch 推理…'])
    // Each run of windows is named as it comes in, up to all of them.
    const runs = messages.filter((m) => /^Basic Pitch 推理 \d+\/\d+ 窗…$/.test(m))
    expect(runs.length).toBeGreaterThan(0)
    const [all] = runs.at(-1).match(/\d+\/\d+/)
    expect(all.split('/')[0]).toBe(all.split('/')[1])
    expect(progress.at(-1)).toEqual(['完成', 98])
  }, 120000)

  // kind, frequency range and note-length threshold named by the failure
  const SILENT = [
    ['bass', '55~360Hz', '58ms'],
    ['vocal', '70~1200Hz', '47ms'],
    ['chords', '60~2000Hz', '47ms'],
  ]
  it.each(SILENT)(
    'fails on silence for %s naming %s and %s',
    async (kind, range, ms) => {
      const x = new Float32Array(44100 * 2)
      await expect(transcribeBuffer(audioBufferOf([x], 44100), kind)).rejects.toThrow(
        `该轨在 ${range} 内没识别到稳定音高（最短音符门槛 ${ms}）`,
      )
    },
    60000,
  )

  it('fails on audio too short to give one frame', async () => {
    await expect(transcribeBuffer(audioBufferOf([new Float32Array(100)], 44100), 'lead')).rejects.toThrow(
      '音频太短或解码为空，请换一条音轨再试',
    )
  })
})

// A worker in this process that passes every message as the page and a real
// worker would (cloned; the samples in pieces, gathered as the worker does);
// the model's address it is told is kept aside, since this process loads the
// model from the package's files. A readying is taken and needs no answer.
function clonedWorker(seen) {
  const handle = receivePieces(({ modelUrl, ...request }, post) => {
    if (request.type === 'ready') return
    seen.push({ modelUrl, request })
    return handleTranscribeRequest(request, post)
  })
  const worker = {
    terminated: false,
    terminate() {
      worker.terminated = true
    },
    postMessage(msg) {
      handle(structuredClone(msg), (answer) => {
        const data = structuredClone(answer)
        queueMicrotask(() => worker.onmessage({ data }))
      })
    },
  }
  return worker
}

describe('the transcription worker', () => {
  it('gives the notes the page thread gives, told where the model is, the audio left whole', async () => {
    const x = renderTones(MELODY, 4.8, 44100, [1])
    const audio = audioBufferOf([x, x], 44100)
    const here = await transcribeBuffer(audio, 'lead')
    const seen = []
    let worker
    const progress = []
    const there = await transcribeBuffer(audio, 'lead', (m, p) => progress.push([m, p]), {
      createWorker: () => (worker = clonedWorker(seen)),
    })
    expect(there).toEqual(here)
    expect(seen).toHaveLength(1)
    expect(seen[0].modelUrl).toBe(new URL('./basic-pitch/model.json', document.baseURI).href)
    expect(seen[0].request.kind).toBe('lead')
    expect(x.length).toBe(4.8 * 44100)
    expect(progress.slice(0, 3).map(([m]) => m)).toEqual([
      '准备 Basic Pitch…',
      '加载模型…',
      'Basic Pitch 推理…',
    ])
    expect(progress.at(-1)).toEqual(['完成', 98])
    expect(worker.terminated).toBe(true)
  }, 120000)

  it('fails with the words of the worker, and when it breaks or cannot start', async () => {
    const audio = audioBufferOf([new Float32Array(100)], 44100)
    await expect(
      transcribeBuffer(audio, 'lead', () => {}, { createWorker: () => clonedWorker([]) }),
    ).rejects.toThrow('音频太短或解码为空，请换一条音轨再试')
    const breaking = () => {
      const w = clonedWorker([])
      w.postMessage = () => queueMicrotask(() => w.onerror({ message: 'worker died', preventDefault() {} }))
      return w
    }
    await expect(transcribeBuffer(audio, 'lead', () => {}, { createWorker: breaking })).rejects.toThrow(
      'worker died',
    )
    const refusing = () => {
      throw new Error('no workers here')
    }
    await expect(transcribeBuffer(audio, 'lead', () => {}, { createWorker: refusing })).rejects.toThrow(
      'no workers here',
    )
  })
})

// The transcriptions' line moves on.
const flushLine = () => new Promise((resolve) => setTimeout(resolve, 0))

// Stands in for the browser's Worker: keeps what it is posted and answers
// only when the test says so.
function heldWorker() {
  const w = {
    posted: [],
    request: null,
    terminated: false,
    postMessage(msg) {
      w.posted.push(msg)
      if (msg?.kind || msg?.kinds) w.request = msg
    },
    terminate() {
      w.terminated = true
    },
    say(data) {
      w.onmessage?.({ data })
    },
  }
  return w
}

describe('a transcription that stalls or is cancelled', () => {
  const audio = audioBufferOf([new Float32Array(4410)], 44100)
  const NOTES = [{ pitch: 45, start: 0, end: 0.5, velocity: 90 }]
  afterEach(() => vi.useRealTimers())

  it('ends a worker silent for its limit, however long it works while it tells its progress', async () => {
    vi.useFakeTimers()
    const busy = heldWorker()
    const answer = transcribeBuffer(audio, 'bass', () => {}, { createWorker: () => busy, stallMs: 1000 })
    await vi.waitFor(() => expect(busy.request).toBeTruthy())
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(900)
      busy.say({ type: 'progress', message: 'Basic Pitch 推理…', percent: 20 + i })
    }
    busy.say({ type: 'done', notes: NOTES })
    await expect(answer).resolves.toEqual({ notes: NOTES })

    const stuck = heldWorker()
    const stalled = transcribeBuffer(audio, 'bass', () => {}, { createWorker: () => stuck, stallMs: 1000 })
    stalled.catch(() => {})
    await vi.waitFor(() => expect(stuck.request).toBeTruthy())
    await vi.advanceTimersByTimeAsync(1000)
    await expect(stalled).rejects.toThrow(STUCK_TRANSCRIBER_TEXT)
    expect(stuck.terminated).toBe(true)
  }, 5000)

  it('ends a cancelled run’s worker at once, and the run behind it starts then', async () => {
    const abandoned = heldWorker()
    const next = heldWorker()
    const scope = workScope()
    const first = transcribeBuffer(audio, 'bass', () => {}, {
      createWorker: () => abandoned,
      signal: scope.signal,
    })
    const second = transcribeBuffer(audio, 'bass', () => {}, { createWorker: () => next })
    await vi.waitFor(() => expect(abandoned.request).toBeTruthy())
    expect(next.posted).toEqual([])
    scope.renew()
    await expect(first).rejects.toMatchObject({ name: 'WorkCancelled' })
    expect(abandoned.terminated).toBe(true)
    await vi.waitFor(() => expect(next.request).toBeTruthy())
    next.say({ type: 'done', notes: NOTES })
    await expect(second).resolves.toEqual({ notes: NOTES })
  }, 5000)

  it('drops a cancelled run still waiting in line: it answers at once and never starts', async () => {
    const running = heldWorker()
    const neverStarted = vi.fn(heldWorker)
    const scope = workScope()
    const first = transcribeBuffer(audio, 'bass', () => {}, { createWorker: () => running })
    const waiting = transcribeBuffer(audio, 'bass', () => {}, {
      createWorker: neverStarted,
      signal: scope.signal,
    })
    await vi.waitFor(() => expect(running.request).toBeTruthy())
    scope.end()
    await expect(waiting).rejects.toMatchObject({ name: 'WorkCancelled' })
    running.say({ type: 'done', notes: NOTES })
    await expect(first).resolves.toEqual({ notes: NOTES })
    // Its turn comes and goes before the next run's.
    const later = heldWorker()
    const third = transcribeBuffer(audio, 'bass', () => {}, { createWorker: () => later })
    await vi.waitFor(() => expect(later.request).toBeTruthy())
    later.say({ type: 'done', notes: NOTES })
    await third
    expect(neverStarted).not.toHaveBeenCalled()
  }, 5000)
})

describe('the worker a transcription runs on', () => {
  afterEach(() => vi.unstubAllGlobals())

  // The page's workers, as started by `new Worker`: each a cloned worker.
  function stubWorkers() {
    const started = []
    vi.stubGlobal(
      'Worker',
      class {
        constructor() {
          const worker = clonedWorker([])
          started.push(worker)
          return worker
        }
      },
    )
    return started
  }

  it.each([
    ['the kept worker, ended with its answer', { endWithAnswer: true }, 2, [true, true]],
    ['the kept worker, left for the next request', {}, 1, [false]],
  ])('runs two requests on %s', async (_name, options, count, ended) => {
    const started = stubWorkers()
    const audio = audioBufferOf([new Float32Array(100)], 44100)
    for (let i = 0; i < 2; i++)
      await expect(transcribeBufferKinds(audio, ['bass', 'chords'], () => {}, options)).rejects.toThrow(
        '音频太短或解码为空，请换一条音轨再试',
      )
    expect(started).toHaveLength(count)
    expect(started.map((w) => w.terminated)).toEqual(ended)
  })

  it('never has two workers: a readied one, or one resting after a stem, is the one the reference ends', async () => {
    const started = stubWorkers()
    const audio = audioBufferOf([new Float32Array(100)], 44100)
    const ask = (options) =>
      expect(transcribeBufferKinds(audio, ['bass', 'chords'], () => {}, options)).rejects.toThrow(
        '音频太短或解码为空，请换一条音轨再试',
      )
    // A worker an earlier test left resting is ended first.
    await ask({ endWithAnswer: true })
    started.length = 0
    // A stem's request leaves the worker resting; readying for the reference
    // and the reference itself take that same one, and end it.
    await ask({})
    readyTranscriber()
    readyTranscriber()
    await ask({ endWithAnswer: true })
    expect(started).toHaveLength(1)
    expect(started[0].terminated).toBe(true)
    // Readied afresh, the next one is taken as well.
    readyTranscriber()
    await ask({ endWithAnswer: true })
    expect(started).toHaveLength(2)
    expect(started.map((w) => w.terminated)).toEqual([true, true])
  })

  it('ends a worker readied for a page that went before any request took it', async () => {
    const started = stubWorkers()
    const audio = audioBufferOf([new Float32Array(100)], 44100)
    // A worker an earlier test left resting is ended first.
    await expect(
      transcribeBufferKinds(audio, ['bass', 'chords'], () => {}, { endWithAnswer: true }),
    ).rejects.toThrow('音频太短或解码为空，请换一条音轨再试')
    started.length = 0
    const page = workScope()
    readyTranscriber({ signal: page.signal })
    await vi.waitFor(() => expect(started).toHaveLength(1))
    page.end()
    expect(started[0].terminated).toBe(true)
    // Readying for a page already gone starts nothing.
    readyTranscriber({ signal: page.signal })
    await flushLine()
    expect(started).toHaveLength(1)
  })
})

describe('transcribeStems', () => {
  beforeEach(() => installFakeShell({}))
  afterEach(() => {
    removeAudioFakes()
    removeFakeShell()
  })

  it('keeps the good stem when another fails, with the given tempo and beats', async () => {
    // The fake decoder answers by path; a real buffer is passed through it.
    const x = renderTones(MELODY, 4.8, 44100, [1])
    installAudioFakes({})
    window.AudioContext = class {
      state = 'running'
      async decodeAudioData(bytes) {
        const name = new TextDecoder().decode(bytes)
        if (name.includes('good')) return audioBufferOf([x], 44100)
        throw new Error('bad data')
      }
      close() {}
    }
    const progress = []
    const score = await transcribeStems(
      [
        { kind: 'lead', path: '/s/good.wav', name: '吉他' },
        { kind: 'bass', path: '/s/broken.wav' },
        { kind: 'vocal' },
      ],
      { bpm: 120, beats: [0, 0.5, 1, 1.5], onProgress: (m, p) => progress.push([m, p]) },
    )
    expect(score.state).toBe('complete')
    expect(score.instruments.map((t) => t.name)).toEqual(['吉他'])
    expect(score.bpm).toBe(120)
    expect(score.beats).toEqual([0, 0.5, 1, 1.5])
    expect(progress[0]).toEqual(['解码 吉他…', 1])
    expect(progress.some(([m]) => m === '吉他：Basic Pitch 推理…')).toBe(true)
    expect(progress.some(([m, p]) => m === '解码 Bass…' && p === 46)).toBe(true)
    expect(progress.at(-1)).toEqual(['完成', 100])
  }, 120000)

  it('reports every failure when no stem gives notes', async () => {
    installAudioFakes({})
    await expect(
      transcribeStems([
        { kind: 'bass', path: '/s/missing-bass.wav' },
        { kind: 'vocal', path: '/s/missing-vox.wav' },
      ]),
    ).rejects.toThrow(
      '没有扒出可用音符。\nBass（读取失败：文件不存在、已被移走，或不是普通文件）\n' +
        'Vocal（读取失败：文件不存在、已被移走，或不是普通文件）',
    )
  })

  it('asks for a stem when none has a file or path', async () => {
    await expect(transcribeStems([{ kind: 'bass' }, null])).rejects.toThrow('请先放入至少一条已分离的音轨')
  })
})

describe('vocal ornament and key', () => {
  const notes = [
    { pitch: 69, start: 0, end: 0.5, velocity: 100 },
    { pitch: 72, start: 0.5, end: 1, velocity: 50 },
    { pitch: 76, start: 1, end: 1.1, velocity: 90 },
  ]
  it('reads A minor from where the notes dwell', () => {
    expect(estimateKeyFromNotes([{ pitch: 57, start: 0, end: 2 }, ...notes])).toEqual({
      key: 9,
      mode: 'minor',
    })
  })
  it('puts a grace note below (even) or above (odd) each longer note', () => {
    const out = ornamentVocal(notes, 9, 'minor')
    expect(out.map((n) => [n.pitch, +n.start.toFixed(3), +n.end.toFixed(3), n.velocity])).toEqual([
      [67, 0, 0.09, 78],
      [69, 0.09, 0.5, 100],
      [74, 0.5, 0.59, 36],
      [72, 0.59, 1, 50],
      [76, 1, 1.1, 90],
    ])
  })
  it('copies notes all shorter than 0.16 s unchanged', () => {
    const short = notes.map((n) => ({ ...n, end: n.start + 0.1 }))
    expect(ornamentVocal(short, 9, 'minor')).toEqual(short)
  })
})
