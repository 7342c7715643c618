// The studio server's arranger service (inference node B): one POST per
// action, through the relay inside the program.
import { SERVER_BASE_URL } from '../../../native/korval.js'
import { cacheBustedFetch } from '../../ai/relayFetch.js'

// Seconds each action may take.
export const ARRANGER_TIMEOUTS = { status: 20, ingest: 180, train: 30, generate: 30 }

// A reply that refuses the request: a 4xx, a refusal code, or a server
// error of its own. A gateway that gave up waiting (502, 503, 504 without a
// code of the service) says nothing of the request, like a time-out.
function isRefusal(status, failedCode) {
  if (failedCode) return true
  return status < 500 || ![502, 503, 504].includes(status)
}

export async function arrangerRequest(action, body, token, fetcher = cacheBustedFetch) {
  const timeout = ARRANGER_TIMEOUTS[action] ?? 30
  const options = {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  }
  // The web view's own fetch (outside the program) keeps the same limit.
  if (typeof AbortSignal !== 'undefined' && AbortSignal.timeout)
    options.signal = AbortSignal.timeout(timeout * 1000)
  const res = await fetcher(`${SERVER_BASE_URL}/api/veltrane/arranger/${action}`, options, timeout)
  let json = {}
  try {
    json = await res.json()
  } catch {
    json = {}
  }
  if (!json || typeof json !== 'object') json = {}
  const failedCode = json.code !== undefined && json.code !== null && json.code !== 200
  if (!res.ok || failedCode) {
    const message = String(json.message ?? '').trim()
    const error = new Error(message || `B 节点 ${action} 失败（HTTP ${res.status}）`)
    error.refused = isRefusal(res.status, failedCode)
    throw error
  }
  return json.data && typeof json.data === 'object' ? json.data : {}
}
