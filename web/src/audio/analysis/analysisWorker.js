// The analysis worker: tempo, beats and key ("run") and a pitch-tracking
// transcription ("transcribe"), each request handled to its end in turn.
import wasmUrl from 'essentia.js/dist/essentia-wasm.web.wasm?url'
import { handleAnalysisRequest } from './analysisRequests.js'
import { essentiaLoader } from './loadEssentia.js'
import { receivePieces } from '../samplePieces.js'

const loadEssentia = essentiaLoader({ wasmUrl })
const handle = receivePieces(handleAnalysisRequest)
let queue = Promise.resolve()

self.onmessage = (event) => {
  queue = queue.then(() =>
    handle(event.data, (message, transfer) => self.postMessage(message, transfer ?? []), loadEssentia),
  )
}
