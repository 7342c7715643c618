// The analysis worker: tempo, beats and key ("run") and a pitch-tracking
// transcription ("transcribe"), each request handled to its end in turn.
import wasmUrl from 'essentia.js/dist/essentia-wasm.web.wasm?url'
import { handleAnalysisRequest } from './analysisRequests.js'
import { essentiaLoader } from './loadEssentia.js'

const loadEssentia = essentiaLoader({ wasmUrl })
let queue = Promise.resolve()

self.onmessage = (event) => {
  queue = queue.then(() =>
    handleAnalysisRequest(
      event.data,
      (message, transfer) => self.postMessage(message, transfer ?? []),
      loadEssentia,
    ),
  )
}
