// Turns a plan into audio in the page: the samples are decoded here (the
// audio decoder lives on the page's thread), the mix itself is rendered by
// the mix worker (mixSignal.js), which hands back the master and one WAV per
// bus.
import { localFileUrl } from '../../../native/korval.js'
import { fetchLocalFile } from '../../../native/localFileErrors.js'
import { decodingContext } from '../../../audio/audioDecode.js'
import { MIX_RATE } from './mixDsp.js'
import { recordPhase, timed } from '../../../frame/phaseTiming.js'
import { onCancel, throwIfCancelled, WorkCancelled } from '../../../audio/workCancel.js'
import { stallWatch, WORKER_STALL_MS } from '../../../audio/workerStall.js'
import {
  BUSES,
  buffersOf,
  handleMixRequest,
  hasMidiNotes,
  mixLength,
  plainAudio,
  renderedLength,
  turn,
} from './mixSignal.js'

export { BUSES, renderedLength }

export async function decodeSample(path, context) {
  const res = await fetchLocalFile(localFileUrl(path), { lead: `读取采样失败（${path}）` })
  return context.decodeAudioData(await res.arrayBuffer())
}

function filesOf(events, kits) {
  const files = []
  for (const e of events) if (e.path && !files.includes(e.path)) files.push(e.path)
  for (const k of ['lead', 'stab', 'pad', 'pluck', 'bass']) {
    const p = kits?.[k]?.absPath
    if (p && !files.includes(p)) files.push(p)
  }
  return files
}

// `decode` stands for the web view's decoder where no audio context exists.
async function decodeAll(files, progress, decode, signal) {
  const decoded = new Map()
  // Decoded at the mix's rate, in the page's kept decoding context for it
  // (see decodingContext).
  const context = decode ? null : timed('mix: open audio context', () => decodingContext(MIX_RATE))
  for (let k = 0; k < files.length; k++) {
    throwIfCancelled(signal)
    progress(`解码采样 ${k + 1}/${files.length}`, 8 + Math.round((k / files.length) * 40))
    try {
      decoded.set(files[k], decode ? await decode(files[k]) : await decodeSample(files[k], context))
    } catch {
      // An unreadable sample leaves its events out; the rest still plays.
    }
  }
  return decoded
}

const plainMidi = (midi) => ({
  instruments: midi.instruments.map((i) => ({ name: i.name, notes: (i.notes ?? []).map((n) => ({ ...n })) })),
})

export function startMixWorker() {
  return new Worker(new URL('./mixWorker.js', import.meta.url), { type: 'module' })
}

// Where the page can start no worker, the mix is rendered on its own thread
// by the same code, answering through the same messages.
function inPageWorker() {
  const worker = {
    onmessage: null,
    onerror: null,
    terminate() {},
    postMessage(msg) {
      handleMixRequest(msg, (answer) => worker.onmessage?.({ data: answer }))
    },
  }
  return worker
}

const canStartWorkers = () => typeof Worker === 'function'

// The sources (samples placed, MIDI voices) are rendered in this many
// windows of the song at once, one worker each: they take most of the mix's
// time and need nothing of each other. One core is left to the page.
export function sourceWorkerCount() {
  const cores = Number(globalThis.navigator?.hardwareConcurrency) || 2
  return Math.min(4, Math.max(1, cores - 1))
}

export const STUCK_MIX_TEXT = '混音线程长时间没有响应，已停止，请重试'

// A started worker and its next answer: `ask(message, transfer, onProgress)`
// posts and settles on the answer of the message's kind (or 'done'); an
// error answer, a failed start or a worker's failure reject, and so does a
// worker silent for `stallMs` while it is asked (it is ended then).
function mixWorker(createWorker, stallMs = WORKER_STALL_MS) {
  let worker
  try {
    worker = createWorker()
  } catch (e) {
    throw new Error(e?.message || '混音线程启动失败')
  }
  let pending = null
  let endedWith = null
  const settle = (fn, value) => {
    const p = pending
    pending = null
    stall.stop()
    p?.[fn](value)
  }
  const end = () => {
    try {
      worker.terminate()
    } catch {
      // already gone
    }
  }
  const stall = stallWatch(() => {
    end()
    endedWith = new Error(STUCK_MIX_TEXT)
    settle('reject', endedWith)
  }, stallMs)
  worker.onmessage = (event) => {
    if (pending) stall.touch()
    const m = event.data ?? {}
    if (m.type === 'progress') pending?.onProgress(m)
    else if (m.type === 'phase') recordPhase(m.name, m.ms)
    else if (m.type === 'error' || !m.type) settle('reject', new Error(m.message || '混音失败'))
    else settle('resolve', m)
  }
  worker.onerror = (e) => {
    e?.preventDefault?.()
    settle('reject', new Error(e?.message || '混音线程启动失败'))
  }
  return {
    ask(message, transfer, onProgress) {
      if (endedWith) return Promise.reject(endedWith)
      return new Promise((resolve, reject) => {
        pending = { resolve, reject, onProgress }
        stall.touch()
        try {
          worker.postMessage(message, transfer)
        } catch (e) {
          settle('reject', new Error(e?.message || '混音线程启动失败'))
        }
      })
    },
    // Ended with a question open (the mix was cancelled), the question
    // fails with `reason`, and so does any asked later.
    end(reason) {
      end()
      endedWith = reason ?? new Error('混音已停止')
      if (reason) settle('reject', reason)
      stall.stop()
    },
  }
}

// The mix in workers: the sources in windows of the song side by side, then
// the rest in a worker of its own (which makes its buffers meanwhile) from
// the windows joined. The result is the same to the bit as the whole mix on
// one thread.
async function mixInWorkers(request, progress, createWorker, { signal, stallMs }) {
  throwIfCancelled(signal)
  const length = mixLength(request)
  const count = Math.min(sourceWorkerCount(), Math.max(1, Math.floor(length.frames / MIX_RATE)))
  const cuts = Array.from({ length: count + 1 }, (_, i) => Math.round((i * length.frames) / count))
  const workers = []
  const stopListening = onCancel(signal, () => {
    for (const w of workers) w.end(new WorkCancelled())
  })
  try {
    for (let i = 0; i <= count; i++)
      workers.push(timed('mix: start worker', () => mixWorker(createWorker, stallMs)))
    const finisher = workers.pop()
    workers.unshift(finisher)
    // The join's buffers are made while the windows render; what is left of
    // them once the windows are in is shown as it is made.
    let buffersMade = null
    let joining = false
    const reportJoin = () =>
      progress(buffersMade ? `合并各段声部（${buffersMade.made}/${buffersMade.of}）…` : '合并各段声部…', 75)
    const prepared = finisher.ask(
      { type: 'prepare', frames: length.frames, synth: hasMidiNotes(request.midi) },
      [],
      (m) => {
        buffersMade = m
        if (joining) reportJoin()
      },
    )
    // Waited for after the windows; its failure is reported then.
    prepared.catch(() => {})
    const done = new Array(count).fill(0)
    let started = 0
    // The text names this step's own share too (beside the bar's percent of
    // the whole): over a long song the bar's moves by a point only every few
    // tenths of a second; rounded up, the first events placed already show.
    // Until every window is asked for, it names the windows started.
    const report = () => {
      const fraction = done.reduce((a, b) => a + b, 0) / count
      const share =
        started < count ? `开始第 ${started + 1}/${count} 段` : `本步 ${Math.ceil(fraction * 100)}%`
      progress(`叠轨与演奏声部（${share}）…`, 55 + Math.round(fraction * 20))
    }
    // Each window's request is a copy of every decoded sample (tens of
    // megabytes for a long song): one at a time, with a turn for the page
    // between them.
    const windows = await timed('mix: sources', async () => {
      const asked = []
      for (const [i, w] of workers.slice(1).entries()) {
        report()
        await turn()
        throwIfCancelled(signal)
        const answer = w.ask(
          { type: 'sources', request, frames: length.frames, from: cuts[i], to: cuts[i + 1] },
          [],
          (m) => {
            done[i] = m.fraction
            report()
          },
        )
        // Awaited below, with the others; a failure meanwhile is not lost.
        answer.catch(() => {})
        asked.push(answer)
        started++
      }
      report()
      return Promise.all(asked)
    })
    joining = true
    reportJoin()
    for (const w of workers.splice(1)) w.end()
    await timed('mix: wait for the join buffers', () => prepared)
    const plain = windows.map((w) => ({ buses: w.buses, synth: w.synth }))
    const buffers = plain.flatMap(buffersOf)
    const finished = await timed('mix: finish', () =>
      workers[0].ask(
        {
          type: 'finish',
          request: { events: request.events, midi: request.midi, bpm: request.bpm },
          ...length,
          windows: plain,
        },
        buffers,
        (m) => progress(m.message, m.percent),
      ),
    )
    return finished.result
  } finally {
    stopListening()
    for (const w of workers) w.end()
  }
}

// The samples the events and kits play, decoded: a mix's first step, which
// needs no MIDI (the page may start it while the reference is transcribed).
export function decodeMixSamples(events, kits, progress = () => {}, decode = undefined, signal = undefined) {
  return timed('mix: decode samples', () => decodeAll(filesOf(events ?? [], kits), progress, decode, signal))
}

// options: bpm, midi, kits, decode (see decodeAll), createWorker, and
// samples: the answer of decodeMixSamples for these events and kits, when
// they were decoded before; signal: the page's work scope (workCancel.js),
// which ends the mix's workers when aborted; stallMs: how long a worker
// asked for its part may stay silent.
export async function renderMix(events, progress = () => {}, options = {}) {
  const list = events ?? []
  const midi = options.midi
  const midiPresent = hasMidiNotes(midi)
  if (list.length === 0 && !midiPresent)
    throw new Error('没有可渲染的事件，请检查音色库是否含 kick/hat 等 one-shot')

  const { signal } = options
  const decoded = await (options.samples ??
    decodeMixSamples(list, options.kits, progress, options.decode, signal))
  throwIfCancelled(signal)
  const kept = list.filter((e) => decoded.has(e.path))
  if (kept.length === 0 && !midiPresent) throw new Error('采样文件无法解码，请确认音色库路径可被客户端读取')

  // Each sample goes to the workers once, however many events play it. The
  // plan's records are copied plain: a page's reactive wrapper cannot be posted.
  const samples = [...new Set(kept.map((e) => e.path))].map((p) => [p, plainAudio(decoded.get(p))])
  const request = {
    events: kept.map((e) => ({ ...e })),
    decoded: samples,
    midi: midiPresent ? plainMidi(midi) : null,
    bpm: options.bpm,
  }
  // Where the page can start no worker, the whole mix is rendered on its own
  // thread, with turns for the page between its steps.
  const createWorker = options.createWorker ?? (canStartWorkers() ? startMixWorker : null)
  const result = await timed('mix: worker', () =>
    createWorker
      ? mixInWorkers(request, progress, createWorker, { signal, stallMs: options.stallMs })
      : mixWorker(inPageWorker)
          .ask(request, [], (m) => progress(m.message, m.percent))
          .then((m) => m.result),
  )
  progress('完成', 100)
  return { ...result, usedFiles: decoded.size }
}
