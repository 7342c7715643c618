// Decoding local audio files in the page. Files longer than the page can
// hold decoded are refused before they are read. A local file is read in a
// worker (audioReadRequests.js): a WAV file comes back as samples, anything
// else as bytes for the web view's decoder.
import { isInsideShell, localFileUrl } from '../native/korval.js'
import { localFileStatusFailure, localFileUnreachable } from '../native/localFileErrors.js'
import { musicApi } from '../frame/api/musicApi.js'
import { timed } from '../frame/phaseTiming.js'
import { handleAudioRead } from './audioReadRequests.js'
import { PIECE_SAMPLES } from './samplePieces.js'
import { onCancel, throwIfCancelled, WorkCancelled } from './workCancel.js'

// Decoded audio takes about 350 KB a second (stereo float): past this the
// web view would run out of memory instead of answering.
export const MAX_DECODE_SECONDS = 20 * 60

function audioContextClass() {
  const C = globalThis.AudioContext ?? globalThis.webkitAudioContext
  if (!C) throw new Error('当前环境无法解码音频')
  return C
}

// Decoding contexts, one for each rate asked for (none: the web view's own),
// made on first use and kept for the page's life. A context is never closed:
// its close() stopped its audio output on the page's thread and held it for
// most of a second each time. Decoding needs no running context, so each is
// suspended at once and plays nothing: the web view starts a new context by
// itself, and a running one renders silence on its audio threads for as
// long as the page lives.
const decoders = new Map()

export function decodingContext(sampleRate) {
  const key = sampleRate ?? 'default'
  if (!decoders.has(key)) {
    const Ctx = audioContextClass()
    const context = sampleRate ? new Ctx({ sampleRate }) : new Ctx()
    context.suspend?.().catch(() => {})
    decoders.set(key, context)
  }
  return decoders.get(key)
}

// Tests start each case without kept contexts.
export function forgetDecodingContexts() {
  decoders.clear()
}

export async function decodeBytes(bytes) {
  if (!bytes || bytes.byteLength === 0) throw new Error('音频文件为空（0 字节）')
  const context = timed('decode: open audio context', () => decodingContext())
  try {
    return await timed('decode: decodeAudioData', () => context.decodeAudioData(bytes))
  } catch (e) {
    throw new Error(`无法解码音频：${e?.message || '格式不受支持'}`)
  }
}

// Fails for a file longer than the page can hold decoded (when its length
// can be read without decoding it).
export async function refuseTooLong(path) {
  if (!isInsideShell()) return
  let seconds = 0
  try {
    seconds = Number((await musicApi.readAudioMeta(path))?.duration_secs) || 0
  } catch {
    return
  }
  if (seconds > MAX_DECODE_SECONDS)
    throw new Error(
      `音频过长（${Math.round(seconds / 60)} 分钟），请先剪成 ${MAX_DECODE_SECONDS / 60} 分钟以内的片段再试`,
    )
}

export function startAudioReadWorker() {
  return new Worker(new URL('./audioReadWorker.js', import.meta.url), { type: 'module' })
}

const defaultReadWorker = () => (typeof Worker === 'function' ? startAudioReadWorker() : null)

function readHere(request, told) {
  return new Promise((resolve, reject) => {
    handleAudioRead(request, (m) => told(m) || resolve(m)).catch(reject)
  })
}

// Reads the file at `url` in a worker of its own (`peaks`: how many
// waveform peaks to make of a WAV file's samples, none by default) and
// answers the reading's message (see handleAudioRead); `onProgress(fraction)`
// is told the share of the file read so far, as it comes in. Where the page
// can start no worker, where the worker fails to run, or where it cannot
// fetch the address, the file is read here as before.
// Aborting `signal` (the page's work scope) ends the worker and fails the
// read with WorkCancelled.
export function readAudioUrl(url, { peaks = 0, onProgress, createWorker = defaultReadWorker, signal } = {}) {
  if (signal?.aborted) return Promise.reject(new WorkCancelled())
  const request = onProgress ? { url, peaks, progress: true } : { url, peaks }
  // A progress message is told on; any other is the answer.
  const told = (m) => {
    if (m?.type !== 'progress') return false
    onProgress?.(m.fraction)
    return true
  }
  let worker = null
  try {
    worker = createWorker()
  } catch {
    worker = null
  }
  if (!worker) return readHere(request, told)
  return new Promise((resolve, reject) => {
    let stopListening = () => {}
    const end = () => {
      stopListening()
      worker.onmessage = null
      worker.onerror = null
      worker.terminate()
    }
    stopListening = onCancel(signal, () => {
      end()
      reject(new WorkCancelled())
    })
    worker.onmessage = (event) => {
      const m = event.data ?? {}
      if (told(m)) return
      end()
      if (m.type === 'unreachable') readHere(request, told).then(resolve, reject)
      else if (m.type === 'failed') reject(new Error(m.message || '读取失败'))
      else resolve(m)
    }
    worker.onerror = (e) => {
      e?.preventDefault?.()
      end()
      readHere(request, told).then(resolve, reject)
    }
    worker.postMessage(request)
  })
}

const readSamples = new WeakSet()

// True for audio made by pcmAudio: its channels are plain arrays of their
// own, which may be handed over to a worker (an AudioBuffer's may not).
export function isPcmAudio(audio) {
  return readSamples.has(audio)
}

// Samples read from a WAV file, in the shape of the web view's decoded
// audio as far as this page reads it.
export function pcmAudio({ sampleRate, channels }) {
  const length = channels[0]?.length ?? 0
  const audio = {
    sampleRate,
    length,
    duration: length / sampleRate,
    numberOfChannels: channels.length,
    getChannelData: (c) => channels[c],
  }
  readSamples.add(audio)
  return audio
}

// Decodes a local file. A WAV file keeps its own sample rate; the web view's
// decoder gives other files the rate of its output. `onProgress(fraction)`:
// the share of the file read so far.
export async function decodeAudioPath(path, { onProgress, signal } = {}) {
  await refuseTooLong(path)
  throwIfCancelled(signal)
  const read = await timed('decode: read', () => readAudioUrl(localFileUrl(path), { onProgress, signal }))
  if (read.type === 'pcm') return pcmAudio(read)
  if (read.type === 'status') throw localFileStatusFailure(read.status)
  if (read.type === 'unreachable') throw localFileUnreachable(read.message)
  return decodeBytes(read.bytes)
}

const clock = () => globalThis.performance?.now?.() ?? Date.now()
const turn = () => new Promise((resolve) => setTimeout(resolve, 0))
const TURN_MS = 25

// A playable AudioBuffer of decoded samples. The web view makes the buffer
// without touching its memory; the samples are copied in pieces of a
// megabyte with a turn for the page at least every 25 ms, since filling 40
// MB of fresh memory at once held the page's thread for 200 ms.
export async function playableBuffer(audio) {
  const buffer = new AudioBuffer({
    numberOfChannels: audio.numberOfChannels,
    length: Math.max(1, audio.length),
    sampleRate: audio.sampleRate,
  })
  let since = clock()
  for (let c = 0; c < audio.numberOfChannels; c++) {
    const samples = audio.getChannelData(c)
    for (let offset = 0; offset < samples.length; offset += PIECE_SAMPLES) {
      buffer.copyToChannel(samples.subarray(offset, offset + PIECE_SAMPLES), c, offset)
      if (clock() - since > TURN_MS) {
        await turn()
        since = clock()
      }
    }
  }
  return buffer
}

export async function decodeAudioFile(file) {
  return decodeBytes(await file.arrayBuffer())
}

export function channelsOf(audio) {
  return Array.from({ length: audio.numberOfChannels ?? 1 }, (_, c) => audio.getChannelData(c))
}
