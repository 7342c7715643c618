import { afterEach, describe, expect, it } from 'vitest'
import {
  decodeAudioPath,
  decodingContext,
  forgetDecodingContexts,
  MAX_DECODE_SECONDS,
  readAudioUrl,
} from '../src/audio/audioDecode.js'
import { handleAudioRead } from '../src/audio/audioReadRequests.js'
import { FakeAudioContext, installAudioFakes, removeAudioFakes } from './support/fakeAudio.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { wav16 } from './support/wavBytes.js'
import { workScope } from '../src/audio/workCancel.js'

afterEach(() => {
  removeAudioFakes()
  removeFakeShell()
  forgetDecodingContexts()
})

describe('decodeAudioPath', () => {
  // file, length told by the tag reader, error
  const BAD = [
    ['/s/missing.wav', 10, '读取失败：文件不存在、已被移走，或不是普通文件'],
    ['/s/notes.txt', 10, '无法解码音频：Decoding failed'],
    ['/s/two-hours.wav', 7200, '音频过长（120 分钟），请先剪成 20 分钟以内的片段再试'],
  ]
  it.each(BAD)('fails on %s', async (path, seconds, text) => {
    const { fetched } = installAudioFakes({})
    installFakeShell({ music_read_audio_meta: () => ({ duration_secs: seconds }) })
    await expect(decodeAudioPath(path)).rejects.toThrow(text)
    // A file too long is refused before any of it is read.
    expect(fetched).toHaveLength(seconds > MAX_DECODE_SECONDS ? 0 : 1)
  })

  it('fails on a 0-byte file', async () => {
    installAudioFakes({})
    installFakeShell({ music_read_audio_meta: () => ({ duration_secs: 0 }) })
    globalThis.fetch = async () => ({ ok: true, status: 200, arrayBuffer: async () => new ArrayBuffer(0) })
    await expect(decodeAudioPath('/s/empty.wav')).rejects.toThrow('音频文件为空（0 字节）')
  })

  it('decodes when the tag reader cannot tell the length', async () => {
    installAudioFakes({ '/s/a.wav': 3 })
    installFakeShell({ music_read_audio_meta: () => Promise.reject('无法读取') })
    await expect(decodeAudioPath('/s/a.wav')).resolves.toMatchObject({ duration: 3 })
  })
})

// A WAV file is read without the web view's decoder, which put the file
// together and made its samples on the page's thread: no audio context is
// opened and the file keeps its own rate.
describe('reading a WAV file', () => {
  it('gives its samples at its own rate without an audio context', async () => {
    installAudioFakes({})
    installFakeShell({ music_read_audio_meta: () => ({ duration_secs: 1 }) })
    globalThis.fetch = async () => ({
      ok: true,
      status: 200,
      arrayBuffer: async () => wav16([16384, -8192, 0, 32767]),
    })
    const audio = await decodeAudioPath('/s/stem.wav')
    expect(audio).toMatchObject({ sampleRate: 22050, length: 4, numberOfChannels: 1 })
    expect(audio.duration).toBeCloseTo(4 / 22050, 12)
    expect([...audio.getChannelData(0)]).toEqual([0.5, -0.25, 0, 32767 / 32768].map(Math.fround))
    expect(FakeAudioContext.instances).toHaveLength(0)
  })

  // A stand-in worker that answers `reply` (a message, 'error' for a worker
  // that fails to run, 'throw' for one that cannot be made) and notes
  // whether it was ended.
  function standIn(reply) {
    const made = []
    const createWorker = () => {
      if (reply === 'throw') throw new Error('no workers here')
      const worker = {
        terminated: false,
        terminate() {
          this.terminated = true
        },
        postMessage(request) {
          worker.request = request
          setTimeout(() =>
            reply === 'error'
              ? worker.onerror?.({ message: 'module failed', preventDefault() {} })
              : worker.onmessage?.({ data: reply }),
          )
        },
      }
      made.push(worker)
      return worker
    }
    return { made, createWorker }
  }

  // what the worker does, what the page ends with, whether it read the file itself
  const WORKER = [
    ['answers samples', { type: 'pcm', sampleRate: 8000, channels: [new Float32Array(2)] }, 'pcm', false],
    ['cannot fetch the address', { type: 'unreachable', message: 'Load failed' }, 'pcm', true],
    ['fails to run', 'error', 'pcm', true],
    ['cannot be made', 'throw', 'pcm', true],
    ["is told the file server's refusal", { type: 'status', status: 403 }, 'status', false],
  ]
  it.each(WORKER)('when the worker %s', async (_, reply, type, readHere) => {
    installAudioFakes({})
    let fetched = 0
    globalThis.fetch = async () => {
      fetched++
      return { ok: true, status: 200, arrayBuffer: async () => wav16([1, 2, 3]) }
    }
    const { made, createWorker } = standIn(reply)
    const read = await readAudioUrl('korval-asset://localhost/s/a.wav', { peaks: 4, createWorker })
    expect(read.type).toBe(type)
    expect(fetched).toBe(readHere ? 1 : 0)
    if (readHere) expect(read.peaks).toHaveLength(4)
    for (const w of made) {
      expect(w.request).toEqual({ url: 'korval-asset://localhost/s/a.wav', peaks: 4 })
      expect(w.terminated).toBe(true)
    }
  })

  it('fails with the worker when reading the file broke off', async () => {
    const { createWorker } = standIn({ type: 'failed', message: 'connection reset' })
    await expect(readAudioUrl('x', { createWorker })).rejects.toThrow('connection reset')
  })

  it('ends its worker when the page’s work is cancelled, and reads nothing here instead', async () => {
    let fetched = 0
    globalThis.fetch = async () => fetched++
    const { made, createWorker } = standIn({ type: 'progress', fraction: 0.1 })
    const scope = workScope()
    const read = readAudioUrl('x', { createWorker, onProgress: () => {}, signal: scope.signal })
    scope.end()
    await expect(read).rejects.toMatchObject({ name: 'WorkCancelled' })
    expect(made[0].terminated).toBe(true)
    await expect(readAudioUrl('x', { createWorker, signal: scope.signal })).rejects.toMatchObject({
      name: 'WorkCancelled',
    })
    expect(made).toHaveLength(1)
    expect(fetched).toBe(0)
  })
})

// Closing an audio context stopped its output on the page's thread and held
// it for most of a second: decoding keeps one context and never closes it,
// and suspends it (a running one renders silence for the page's life).
describe('the decoding context', () => {
  it('is made once, kept across decodes, suspended and never closed', async () => {
    const { FakeAudioContext } = await import('./support/fakeAudio.js')
    installAudioFakes({ '/s/a.wav': 3, '/s/b.wav': 2 })
    installFakeShell({ music_read_audio_meta: () => ({ duration_secs: 3 }) })
    await expect(decodeAudioPath('/s/a.wav')).resolves.toMatchObject({ duration: 3 })
    await expect(decodeAudioPath('/s/b.wav')).resolves.toMatchObject({ duration: 2 })
    await expect(decodeAudioPath('/s/notes.txt')).rejects.toThrow('无法解码音频')
    expect(FakeAudioContext.instances).toHaveLength(1)
    expect(FakeAudioContext.instances[0].closed).toBe(false)
    expect(FakeAudioContext.instances[0].state).toBe('suspended')
  })

  it('keeps one context for each rate asked for', () => {
    installAudioFakes({})
    expect(decodingContext(44100)).toBe(decodingContext(44100))
    expect(decodingContext()).not.toBe(decodingContext(44100))
  })
})

// A long file takes seconds to read: the share read so far is told as its
// bytes come in, and the file is read whole whatever length was announced.
describe('reading with progress', () => {
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms))
  // A response whose body comes in `pieces`, a pause between them long
  // enough for the progress to be told, announcing `announced` bytes.
  function streamed(bytes, pieces, announced) {
    const size = Math.ceil(bytes.length / pieces)
    let at = 0
    return {
      ok: true,
      status: 200,
      headers: new Headers(announced ? { 'content-length': String(announced) } : {}),
      body: {
        getReader: () => ({
          async read() {
            if (at >= bytes.length) return { done: true }
            await wait(210)
            const value = bytes.slice(at, at + size)
            at += size
            return { done: false, value }
          },
        }),
      },
      arrayBuffer: async () => bytes.buffer.slice(0),
    }
  }

  // [what the server announces, progress messages expected at least]
  it.each([
    ['the length of the body', (n) => n, 2],
    ['less than the body', (n) => n - 10, 2],
    ['more than the body', (n) => n + 1000, 2],
    ['no length', () => 0, 0],
  ])('reads the whole file when the server announces %s', async (_name, announced, least) => {
    const bytes = new Uint8Array(wav16(Array.from({ length: 300 }, (_, i) => i * 50)))
    const messages = []
    await handleAudioRead(
      { url: 'korval-asset://localhost/s/a.wav', progress: true },
      (m) => messages.push(m),
      async () => streamed(bytes, 4, announced(bytes.length)),
    )
    const answer = messages.at(-1)
    const told = messages.slice(0, -1)
    expect(answer.type).toBe('pcm')
    expect(Array.from(answer.channels[0].slice(0, 3))).toEqual(
      [0, 50, 100].map((v) => Math.fround(v / 32768)),
    )
    expect(answer.channels[0]).toHaveLength(300)
    expect(told.length).toBeGreaterThanOrEqual(least)
    const fractions = told.map((m) => m.fraction)
    expect(told.every((m) => m.type === 'progress' && m.fraction > 0 && m.fraction <= 1)).toBe(true)
    expect(fractions).toEqual([...fractions].sort((a, b) => a - b))
  })

  it('tells the page the progress and answers the samples, when the worker reads it', async () => {
    const fractions = []
    const createWorker = () => {
      const worker = {
        terminate() {},
        postMessage(request) {
          expect(request.progress).toBe(true)
          for (const m of [
            { type: 'progress', fraction: 0.25 },
            { type: 'progress', fraction: 0.75 },
            { type: 'pcm', sampleRate: 8000, channels: [new Float32Array(2)] },
          ])
            setTimeout(() => worker.onmessage({ data: m }))
        },
      }
      return worker
    }
    const read = await readAudioUrl('x', { createWorker, onProgress: (f) => fractions.push(f) })
    expect(read.type).toBe('pcm')
    expect(fractions).toEqual([0.25, 0.75])
  })
})
