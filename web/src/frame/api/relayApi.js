// The relay through the native side for requests the page may not send itself.
import { invoke } from '../../native/korval.js'

export const relayApi = {
  httpRequest: (url, method, headers, body, timeoutSecs) =>
    invoke('suno_http_request', { url, method, headers, body, timeoutSecs }),
}
