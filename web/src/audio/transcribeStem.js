// Stems to MIDI in the page: each stem is decoded, run through basic-pitch
// with its kind's thresholds, cleaned up and made into one track.
import { decodeAudioFile, decodeAudioPath, channelsOf } from './audioDecode.js'
import { MODEL_URL } from './basicPitchModelUrl.js'
import { closestStepIndex, MAJOR_STEPS, MINOR_STEPS } from './musicTheory.js'
import { kindSettings } from './transcribeKinds.js'
import { recordPhase, timed } from '../frame/phaseTiming.js'
import { postInPieces } from './samplePieces.js'
import { isCancelled, onCancel, throwIfCancelled, WorkCancelled } from './workCancel.js'
import { stallWatch, WORKER_STALL_MS } from './workerStall.js'
import { audioWorkError } from './audioWorkError.js'

export { decodeAudioPath, decodeAudioFile }
export { resampleMono } from './resample.js'
export { analyzeSong } from './songAnalysis.js'

export { TRANSCRIBE_KINDS, kindSettings } from './transcribeKinds.js'

// The transcription runs in its worker (transcribeWorker.js), kept while
// transcriptions follow one another and ended after a minute of rest;
// where the page can start no worker, the same request runs here. The page
// has one such worker at most: each holds a window worker per core with the
// model loaded, several hundred megabytes in all, too much to hold twice
// (one readied for the reference while a stem's rests).
const WORKER_REST_MS = 60000
let kept = null
let line = Promise.resolve()

export function startTranscribeWorker() {
  return new Worker(new URL('./transcribeWorker.js', import.meta.url), { type: 'module' })
}

function inPageWorker() {
  const worker = {
    terminate() {},
    postMessage(msg) {
      import('./transcribeRequests.js').then(({ handleTranscribeRequest }) =>
        handleTranscribeRequest(msg, (answer) => worker.onmessage?.({ data: answer })),
      )
    },
  }
  return worker
}

function keptWorker() {
  if (!kept) kept = { worker: startTranscribeWorker(), rest: null, real: true }
  clearTimeout(kept.rest)
  return kept
}

function end(lease) {
  if (kept === lease) kept = null
  clearTimeout(lease.rest)
  lease.worker.terminate()
}

// After a lease's request or readying: a worker of the caller's own ends,
// and so does the kept one when `ending` (broken, or lent to be ended with
// its answer); otherwise the kept one rests.
function release(lease, ending) {
  if (lease !== kept || ending) {
    end(lease)
    return
  }
  clearTimeout(lease.rest)
  lease.rest = setTimeout(() => {
    if (kept === lease) end(lease)
  }, WORKER_REST_MS)
}

function lend({ createWorker }) {
  if (createWorker) return { worker: createWorker(), real: true }
  if (typeof Worker !== 'function') return { worker: inPageWorker(), real: false }
  return keptWorker()
}

const pageModelUrl = () => new URL(MODEL_URL, document.baseURI).href

// A real worker is told where the page serves the model and gets the
// samples in pieces (copies: the decoded audio stays the page's); the page's
// own stand-in reads them where they are.
async function post(worker, request, real) {
  if (!real) return worker.postMessage(request)
  const { channels, ...rest } = request
  const pieces = await postInPieces(worker, channels)
  worker.postMessage({ ...rest, pieces, modelUrl: pageModelUrl() })
}

// The kept worker readied ahead of a transcription the page expects: its
// window workers started, and the model loaded and run once in each (the
// first run of a fresh worker costs several times a later one, most of a
// short stem's time). It rests as after a request. In line with the
// requests, so that its rest never starts while one runs. Cancelled by
// `signal` (the page that expected it is gone), a readied worker no request
// has taken is ended.
export function readyTranscriber({ signal } = {}) {
  if (typeof Worker !== 'function' || signal?.aborted) return
  onCancel(signal, () => {
    if (kept && !kept.asked) end(kept)
  })
  const ready = () => {
    if (signal?.aborted) return
    try {
      const lease = keptWorker()
      lease.worker.postMessage({ type: 'ready', modelUrl: pageModelUrl() })
      release(lease, false)
    } catch {
      // the next request starts its worker itself, or runs here
    }
  }
  line = line.then(ready, ready)
}

export const STUCK_TRANSCRIBER_TEXT = '扒谱长时间没有进展，已停止，请重试'

// One request at a time; settles on the worker's answer. Cancelled
// (options.signal) while it waits, it leaves the line at once; while it
// runs, its worker is ended (the worker cannot be told mid-run: it is busy
// with the model), so the next request starts at once on a fresh one. A
// worker silent for options.stallMs while it runs is ended as stuck.
function askTranscriber(request, progress, options) {
  const { signal, stallMs = WORKER_STALL_MS } = options
  const run = () =>
    new Promise((resolve, reject) => {
      if (signal?.aborted) {
        reject(new WorkCancelled())
        return
      }
      let lease
      try {
        lease = lend(options)
      } catch (e) {
        reject(new Error(e?.message || '扒谱线程启动失败'))
        return
      }
      // The kept worker is not ended as merely readied while it runs this.
      lease.asked = true
      let settled = false
      let stopListening = () => {}
      const finish = (fn, value, broken) => {
        if (settled) return
        settled = true
        lease.asked = false
        stall.stop()
        stopListening()
        release(lease, broken || options.endWithAnswer === true)
        fn(value)
      }
      // The page's stand-in answers on the page's own thread: no clock
      // runs while it works.
      const stall = stallWatch(() => finish(reject, new Error(STUCK_TRANSCRIBER_TEXT), true), stallMs)
      stopListening = onCancel(signal, () => finish(reject, new WorkCancelled(), true))
      const { worker } = lease
      worker.onmessage = (event) => {
        if (lease.real) stall.touch()
        const m = event.data ?? {}
        if (m.type === 'progress') progress(m.message, m.percent, m.kind)
        else if (m.type === 'phase') recordPhase(m.name, m.ms)
        else if (m.type === 'done' && Array.isArray(m.notes ?? m.results))
          finish(resolve, m.notes ?? m.results, false)
        else finish(reject, new Error(m.message || '扒谱失败'), m.type !== 'error')
      }
      worker.onerror = (e) => {
        e?.preventDefault?.()
        finish(reject, new Error(e?.message || '扒谱线程启动失败'), true)
      }
      if (settled) return
      if (lease.real) stall.touch()
      timed('transcribe: post request', () => post(worker, request, lease.real)).then(
        () => lease.real && !settled && stall.touch(),
        (e) => finish(reject, new Error(e?.message || '扒谱线程启动失败'), true),
      )
    })
  const answer = line.then(run, run)
  line = answer.catch(() => {})
  if (!signal) return answer
  // A cancelled request waiting in line answers at once; its turn, when it
  // comes, is skipped (run() sees the signal).
  return new Promise((resolve, reject) => {
    const stopListening = onCancel(signal, () => reject(new WorkCancelled()))
    answer.then(resolve, reject).finally(stopListening)
  })
}

function requestOf(audio, what) {
  const seconds = Math.min(1200, audio.duration > 0 ? audio.duration : 600)
  return { ...what, sampleRate: audio.sampleRate, seconds, channels: channelsOf(audio) }
}

// options.createWorker: a worker of the caller's own, ended after this one
// request; options.endWithAnswer: the kept worker (readied or not) ended
// with this request's answer instead of resting; options.signal: the page's
// work scope (workCancel.js); options.stallMs: how long a running worker
// may stay silent.
export async function transcribeBuffer(audio, kind, progress = () => {}, options = {}) {
  progress('准备 Basic Pitch…', 4)
  const request = requestOf(audio, { kind })
  const notes = await timed('transcribe: worker', () => askTranscriber(request, progress, options))
  progress('完成', 98)
  return { notes }
}

// Several kinds of one audio from a single run of the model: one result per
// kind, in order, {kind, notes} or {kind, message} for a kind that found no
// notes. progress(text, percent, kind): the kind is named once its own
// decoding starts; the run before is shared.
export async function transcribeBufferKinds(audio, kinds, progress = () => {}, options = {}) {
  progress('准备 Basic Pitch…', 4)
  const request = requestOf(audio, { kinds: [...kinds] })
  const results = await timed('transcribe: worker', () => askTranscriber(request, progress, options))
  progress('完成', 98)
  return results
}

// The key the notes dwell on longest; minor when its minor third outweighs
// its major third.
export function estimateKeyFromNotes(notes) {
  const weight = new Array(12).fill(0)
  for (const n of notes) weight[((Math.round(n.pitch) % 12) + 12) % 12] += Math.max(0, n.end - n.start)
  let key = 0
  for (let c = 1; c < 12; c++) if (weight[c] > weight[key]) key = c
  return { key, mode: weight[(key + 3) % 12] >= weight[(key + 4) % 12] ? 'minor' : 'major' }
}

function neighbourTone(pitch, key, mode, up) {
  const steps = mode === 'minor' ? MINOR_STEPS : MAJOR_STEPS
  const rel = (((pitch - key) % 12) + 12) % 12
  const idx = closestStepIndex(rel, steps)
  const step = steps[(idx + (up ? 1 : -1) + steps.length) % steps.length]
  let tone = key + step + Math.round((pitch - key - rel) / 12) * 12
  if (up && tone <= pitch) tone += 12
  if (!up && tone >= pitch) tone -= 12
  return tone
}

// A short grace note from a neighbouring scale tone before each longer note.
export function ornamentVocal(notes, key, mode) {
  const out = []
  notes.forEach((n, i) => {
    const d = n.end - n.start
    if (d < 0.16) {
      out.push({ ...n })
      return
    }
    const graceEnd = n.start + Math.min(0.09, d * 0.22)
    out.push({
      pitch: neighbourTone(n.pitch, key, mode, i % 2 === 1),
      start: n.start,
      end: graceEnd,
      velocity: Math.max(36, (n.velocity ?? 80) - 22),
    })
    out.push({ ...n, start: graceEnd })
  })
  return out
}

export async function transcribeStems(stems, options = {}) {
  const onProgress = options.onProgress ?? (() => {})
  const usable = (stems ?? []).filter((s) => s && (s.path || s.file))
  if (usable.length === 0) throw new Error('请先放入至少一条已分离的音轨')
  let key = 0
  let mode = 'minor'
  const bpm = Number(options.bpm) > 0 ? Number(options.bpm) : undefined
  const beats = Array.isArray(options.beats) && options.beats.length >= 4 ? options.beats : undefined
  const tracks = []
  const failures = []
  let vocalNotes = null
  for (let d = 0; d < usable.length; d++) {
    const stem = usable[d]
    const name = stem.name || kindSettings(stem.kind).label
    const f = Math.round((d / usable.length) * 90)
    onProgress(`解码 ${name}…`, f + 1)
    // Which step a failure is told as: an engine's words are not shown.
    let step = 'decode'
    try {
      const audio = stem.file
        ? await decodeAudioFile(stem.file)
        : await decodeAudioPath(stem.path, { signal: options.signal })
      throwIfCancelled(options.signal)
      step = 'transcribe'
      const { notes } = await transcribeBuffer(
        audio,
        stem.kind,
        (message, percent) =>
          onProgress(
            `${name}：${message}`,
            Math.min(96, f + Math.round(((percent / 100) * 90) / usable.length)),
          ),
        { signal: options.signal },
      )
      if (stem.kind === 'vocal') {
        vocalNotes = notes
        ;({ key, mode } = estimateKeyFromNotes(notes))
      }
      if (notes.length) tracks.push({ name, notes })
    } catch (e) {
      if (isCancelled(e)) throw e
      failures.push(`${name}（${audioWorkError(step, e).message}）`)
    }
  }
  if (options.ornamentVocal && vocalNotes?.length)
    tracks.push({ name: 'Vocal Fill', notes: ornamentVocal(vocalNotes, key, mode) })
  if (tracks.length === 0)
    throw new Error(
      '没有扒出可用音符。\n' +
        (failures.length
          ? failures.join('\n')
          : '请换人声 / 贝斯 / 吉他 / 钢琴轨；若波形几乎无声，请先确认分轨结果。'),
    )
  onProgress('完成', 100)
  const score = { state: 'complete', instruments: tracks }
  if (bpm !== undefined) score.bpm = bpm
  if (beats !== undefined) score.beats = beats
  return score
}
