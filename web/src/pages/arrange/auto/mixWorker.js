// The mix worker: renders one mix (mixSignal.js) off the page's thread, so
// the window keeps answering while a long arrangement is mixed.
import { handleMixRequest } from './mixSignal.js'

self.onmessage = (event) =>
  handleMixRequest(event.data, (message, transfer) => self.postMessage(message, transfer ?? []))
