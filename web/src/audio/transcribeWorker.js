// The transcription worker: basic-pitch on TensorFlow.js off the page's
// thread, so the window keeps answering while a stem's windows run. It is
// kept between transcriptions; requests are handled one after another. The
// model's windows run on its window workers (windowPool.js), started with
// its first request, or ahead of it by a `ready` message (the page sends one
// when a transcription is likely soon), and kept while this worker lives; a
// run they cannot take runs here.
import { handleTranscribeRequest, notesOfFlatRows } from './transcribeRequests.js'
import { receivePieces } from './samplePieces.js'
import { runWindowsHere, setBasicPitchModelSource } from './basicPitch.js'
import { windowPool } from './windowPool.js'

let pool = null

function poolFor(modelUrl) {
  if (!pool)
    pool = windowPool({
      modelUrl,
      fallback: (samples, count) => {
        if (modelUrl) setBasicPitchModelSource(modelUrl)
        return runWindowsHere(samples, count)
      },
      fallbackDecode: async (frames, onsets, kind) => notesOfFlatRows(frames, onsets, kind),
    })
  return pool
}

function windowsOf(msg) {
  const { run, decode, size } = poolFor(msg.modelUrl)
  // One run more than there are workers: the next run is ready as a worker
  // answers.
  return { run, decode, parallel: size + 1, workers: size }
}

const handle = receivePieces((msg, post) => {
  if (msg?.type === 'ready') return poolFor(msg.modelUrl).ready()
  return handleTranscribeRequest(msg, post, windowsOf)
})
let queue = Promise.resolve()

self.onmessage = (event) => {
  queue = queue.then(() =>
    handle(event.data, (message, transfer) => self.postMessage(message, transfer ?? [])),
  )
}
