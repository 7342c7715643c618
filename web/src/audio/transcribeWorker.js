// The transcription worker: basic-pitch on TensorFlow.js off the page's
// thread, so the window keeps answering while a stem's windows run. It is
// kept between transcriptions (the model stays loaded); requests are
// handled one after another.
import { handleTranscribeRequest } from './transcribeRequests.js'
import { receivePieces } from './samplePieces.js'

const handle = receivePieces(handleTranscribeRequest)
let queue = Promise.resolve()

self.onmessage = (event) => {
  queue = queue.then(() =>
    handle(event.data, (message, transfer) => self.postMessage(message, transfer ?? [])),
  )
}
