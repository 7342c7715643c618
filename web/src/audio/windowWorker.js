// A window worker: runs the transcription model on the runs of windows the
// transcription worker hands it (windowPool.js) and answers each run's note
// frames and onsets, handed back without a copy. One run at a time; the
// model stays loaded while the worker lives. A run of no windows (`count`
// 0) only readies the worker: the model loaded and run once on a window of
// silence, the first run after a worker starts being several times slower
// than the next ones (the backend's code and the model's steps made ready).
// A decoding (`kind`) answers that kind's notes of the frames it is given.
import { MODEL_WINDOW, runModelWindows, setBasicPitchModelSource } from './basicPitch.js'
import { notesOfFlatRows } from './transcribeRequests.js'

let modelUrl = null
let queue = Promise.resolve()

function decodeOne({ id, kind, frames, onsets }) {
  try {
    self.postMessage({ id, notes: notesOfFlatRows(frames, onsets, kind) })
  } catch (e) {
    self.postMessage({ id, message: String(e?.message ?? e) })
  }
}

async function runOne({ id, samples, count, modelUrl: url }) {
  try {
    if (url && url !== modelUrl) {
      setBasicPitchModelSource(url)
      modelUrl = url
    }
    if (count === 0) {
      const { ms, backend } = await runModelWindows(new Float32Array(MODEL_WINDOW), 1)
      self.postMessage({ id, ready: true, ms, backend })
      return
    }
    const { notes, onsets, ms, backend } = await runModelWindows(samples, count)
    self.postMessage({ id, notes, onsets, ms, backend }, [notes.buffer, onsets.buffer])
  } catch (e) {
    self.postMessage({ id, message: String(e?.message ?? e) })
  }
}

self.onmessage = (event) => {
  const msg = event.data
  queue = queue.then(() => (msg.kind ? decodeOne(msg) : runOne(msg)))
}
