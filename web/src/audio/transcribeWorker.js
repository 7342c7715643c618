// The transcription worker: basic-pitch on TensorFlow.js off the page's
// thread, so the window keeps answering while a stem's windows run. It is
// kept between transcriptions; requests are handled one after another. The
// model's windows run on its window workers (windowPool.js), started with
// its first request and kept while this worker lives; a run they cannot
// take runs here.
import { handleTranscribeRequest } from './transcribeRequests.js'
import { receivePieces } from './samplePieces.js'
import { runWindowsHere, setBasicPitchModelSource } from './basicPitch.js'
import { windowPool } from './windowPool.js'

let pool = null

function windowsOf(msg) {
  if (!pool) {
    pool = windowPool({
      modelUrl: msg.modelUrl,
      fallback: (samples, count) => {
        if (msg.modelUrl) setBasicPitchModelSource(msg.modelUrl)
        return runWindowsHere(samples, count)
      },
    })
  }
  // One run more than there are workers: the next run is ready as a worker
  // answers.
  return { run: pool.run, parallel: pool.size + 1, workers: pool.size }
}

const handle = receivePieces((msg, post) => handleTranscribeRequest(msg, post, windowsOf))
let queue = Promise.resolve()

self.onmessage = (event) => {
  queue = queue.then(() =>
    handle(event.data, (message, transfer) => self.postMessage(message, transfer ?? [])),
  )
}
