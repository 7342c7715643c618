// Window workers of the transcription worker: the model's windows are
// independent, so runs of them go to several workers (windowWorker.js), each
// running TensorFlow.js on one core, and a run goes to whichever worker is
// free first. A worker that fails to start or breaks is ended and its run
// given to another; with none left the runs are done where the pool was
// asked (`fallback`, `fallbackDecode`). The workers also decode a signal's
// frames into one kind's notes, so that the kinds of one audio decode side
// by side. A worker that is given a run and then says nothing for
// `stallMs` is stuck: it is ended and its run fails (see workerStall.js).
import { stallWatch, WORKER_STALL_MS } from './workerStall.js'

export const STUCK_WORKER_TEXT = '扒谱线程长时间没有响应，已停止，请重试'
export const POOL_ENDED_TEXT = '扒谱已停止'

// The workers for a machine of `cores` logical cores: one core stays for the
// page, the web view and the transcription worker itself; at least one.
export function windowWorkerCount(cores = globalThis.navigator?.hardwareConcurrency || 2) {
  return Math.max(1, Math.min(8, Math.floor(cores) - 1))
}

export const startWindowWorker = () =>
  new Worker(new URL('./windowWorker.js', import.meta.url), { type: 'module' })

// size workers made by start(); run(samples, count) answers the run's
// {notes, onsets, ms, backend}. The workers start on first use, or ahead of
// it with ready(), and stay until end(), which fails every run not yet
// answered; a run asked after it fails at once.
export function windowPool({
  size = windowWorkerCount(),
  start = startWindowWorker,
  modelUrl,
  fallback,
  fallbackDecode,
  stallMs = WORKER_STALL_MS,
}) {
  let workers = null
  let ended = false
  let nextId = 1
  const waiting = []

  // Started ahead of their first run, each worker first loads the model and
  // runs it once (a run of no windows), so that the first runs of a request
  // cost what the later ones do.
  function startAll(ready = false) {
    workers = []
    for (let i = 0; i < size; i++) {
      let worker
      try {
        worker = start()
      } catch {
        continue
      }
      const slot = { worker, job: null }
      slot.stall = stallWatch(() => stuck(slot), stallMs)
      worker.onmessage = (event) => finish(slot, event.data ?? {})
      worker.onerror = (e) => {
        e?.preventDefault?.()
        drop(slot)
      }
      workers.push(slot)
      if (ready)
        give(slot, {
          id: nextId++,
          ready: true,
          samples: new Float32Array(0),
          count: 0,
          resolve() {},
          reject() {},
        })
    }
  }

  // A run's samples are handed over (a copy: the caller's stay whole for
  // another worker should this one break); a decoding's frames are copied,
  // since the kinds share them.
  function give(slot, job) {
    slot.job = job
    slot.stall.touch()
    if (job.kind) {
      const { id, kind, frames, onsets } = job
      slot.worker.postMessage({ id, kind, frames, onsets })
      return
    }
    const samples = job.samples.slice()
    slot.worker.postMessage({ id: job.id, samples, count: job.count, modelUrl }, [samples.buffer])
  }

  function dispatch() {
    for (const slot of workers) {
      if (waiting.length === 0) return
      if (!slot.job) give(slot, waiting.shift())
    }
    // Nothing left to run them on: they run here.
    if (workers.length === 0)
      while (waiting.length) {
        const job = waiting.shift()
        const here = job.kind
          ? fallbackDecode(job.frames, job.onsets, job.kind)
          : fallback(job.samples, job.count)
        here.then(job.resolve, job.reject)
      }
  }

  function finish(slot, answer) {
    const job = slot.job
    if (!job || answer.id !== job.id) return
    slot.job = null
    slot.stall.stop()
    if (answer.notes || (answer.ready && job.ready)) {
      const { notes, onsets, ms, backend } = answer
      job.resolve(job.kind ? notes : { notes, onsets, ms, backend })
    } else job.reject(new Error(answer.message || '扒谱失败'))
    dispatch()
  }

  // A broken worker's run goes back to the front of the line (a readying
  // run is no one's).
  function drop(slot) {
    slot.stall.stop()
    slot.worker.terminate()
    workers = workers.filter((s) => s !== slot)
    if (slot.job && !slot.job.ready) waiting.unshift(slot.job)
    slot.job = null
    dispatch()
  }

  // A stuck worker's run is not given to another: what stalled it (its
  // memory, the model) would most likely stall the next one too. The
  // transcription fails with words the user can act on.
  function stuck(slot) {
    const job = slot.job
    slot.job = null
    drop(slot)
    job?.reject(new Error(STUCK_WORKER_TEXT))
  }

  function ask(job) {
    if (ended) return Promise.reject(new Error(POOL_ENDED_TEXT))
    if (!workers) startAll()
    return new Promise((resolve, reject) => {
      waiting.push({ ...job, id: nextId++, resolve, reject })
      dispatch()
    })
  }

  return {
    get size() {
      return workers ? workers.length : size
    },
    ready() {
      if (!workers) startAll(true)
    },
    run(samples, count) {
      return ask({ samples, count })
    },
    // One kind's notes of the frames (rows of PITCHES values, one after
    // another), decoded on a worker: the kinds of one audio decode at once.
    decode(frames, onsets, kind) {
      return ask({ frames, onsets, kind })
    },
    end() {
      ended = true
      const unanswered = [...(workers ?? []).map((slot) => slot.job), ...waiting.splice(0)]
      for (const slot of workers ?? []) {
        slot.stall.stop()
        slot.job = null
        slot.worker.terminate()
      }
      workers = []
      for (const job of unanswered) job?.reject(new Error(POOL_ENDED_TEXT))
    },
  }
}
