// The audio reading worker: one file a request (audioReadRequests.js).
import { handleAudioRead } from './audioReadRequests.js'

self.onmessage = (event) => {
  handleAudioRead(event.data ?? {}, (message, transfer) => self.postMessage(message, transfer ?? [])).catch(
    (e) => self.postMessage({ type: 'failed', message: e?.message || String(e) }),
  )
}
