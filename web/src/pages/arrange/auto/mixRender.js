// Turns a plan into audio in the page: the samples are decoded here (the
// audio decoder lives on the page's thread), the mix itself is rendered by
// the mix worker (mixSignal.js), which hands back the master and one WAV per
// bus.
import { localFileUrl } from '../../../native/korval.js'
import { decodingContext } from '../../../audio/audioDecode.js'
import { MIX_RATE } from './mixDsp.js'
import { timed } from '../../../frame/phaseTiming.js'
import { BUSES, handleMixRequest, hasMidiNotes, plainAudio, renderedLength } from './mixSignal.js'

export { BUSES, renderedLength }

export async function decodeSample(path, context) {
  const res = await fetch(localFileUrl(path))
  if (!res.ok) throw new Error(`读取采样失败 (${res.status}): ${path}`)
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
async function decodeAll(files, progress, decode) {
  const decoded = new Map()
  // Decoded at the mix's rate, in the page's kept decoding context for it
  // (see decodingContext).
  const context = decode ? null : timed('mix: open audio context', () => decodingContext(MIX_RATE))
  for (let k = 0; k < files.length; k++) {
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

const defaultWorker = () => (typeof Worker === 'function' ? startMixWorker() : inPageWorker())

// Posts the request and settles on the worker's answer; the worker is ended then.
function askMixWorker(request, progress, createWorker) {
  return new Promise((resolve, reject) => {
    let worker
    try {
      worker = timed('mix: start worker', createWorker)
    } catch (e) {
      reject(new Error(e?.message || '混音线程启动失败'))
      return
    }
    let settled = false
    const finish = (fn, value) => {
      if (settled) return
      settled = true
      try {
        worker.terminate()
      } catch {
        // already gone
      }
      fn(value)
    }
    worker.onmessage = (event) => {
      const m = event.data ?? {}
      if (m.type === 'progress') progress(m.message, m.percent)
      else if (m.type === 'done' && m.result) finish(resolve, m.result)
      else finish(reject, new Error(m.message || '混音失败'))
    }
    worker.onerror = (e) => {
      e?.preventDefault?.()
      finish(reject, new Error(e?.message || '混音线程启动失败'))
    }
    try {
      timed('mix: post request', () => worker.postMessage(request))
    } catch (e) {
      finish(reject, new Error(e?.message || '混音线程启动失败'))
    }
  })
}

export async function renderMix(events, progress = () => {}, options = {}) {
  const list = events ?? []
  const midi = options.midi
  const midiPresent = hasMidiNotes(midi)
  if (list.length === 0 && !midiPresent)
    throw new Error('没有可渲染的事件，请检查音色库是否含 kick/hat 等 one-shot')

  const files = filesOf(list, options.kits)
  const decoded = await timed('mix: decode samples', () => decodeAll(files, progress, options.decode))
  const kept = list.filter((e) => decoded.has(e.path))
  if (kept.length === 0 && !midiPresent) throw new Error('采样文件无法解码，请确认音色库路径可被客户端读取')

  // Each sample goes to the worker once, however many events play it. The
  // plan's records are copied plain: a page's reactive wrapper cannot be posted.
  const samples = [...new Set(kept.map((e) => e.path))].map((p) => [p, plainAudio(decoded.get(p))])
  const request = {
    events: kept.map((e) => ({ ...e })),
    decoded: samples,
    midi: midiPresent ? plainMidi(midi) : null,
    bpm: options.bpm,
  }
  const result = await timed('mix: worker', () =>
    askMixWorker(request, progress, options.createWorker ?? defaultWorker),
  )
  progress('完成', 100)
  return { ...result, usedFiles: decoded.size }
}
