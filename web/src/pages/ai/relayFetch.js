// The generation pages' HTTP requests. Inside the program they go through the
// native relay, which is not bound by the page's origin rules; outside the
// program the web view's own fetch sends them. A relayed request that failed
// or timed out is never sent again by another way: the server may already
// have acted on it (a second send can start a second paid task).
import { isInsideShell, SERVER_BASE_URL } from '../../native/korval.js'
import { relayApi } from '../../frame/api/relayApi.js'

const DEFAULT_TIMEOUT_S = 60
const MIN_TIMEOUT_S = 5
// Statuses whose responses cannot carry a body.
const NULL_BODY_STATUSES = new Set([204, 205, 304])

export function isDesktopShell() {
  return isInsideShell()
}

function headerMap(headers) {
  const map = {}
  if (!headers) return map
  if (typeof Headers !== 'undefined' && headers instanceof Headers) {
    headers.forEach((value, name) => (map[name] = value))
  } else if (Array.isArray(headers)) {
    for (const [name, value] of headers) map[name] = String(value)
  } else {
    for (const [name, value] of Object.entries(headers)) map[name] = String(value)
  }
  return map
}

export function relayTimeoutSecs(timeoutSecs) {
  const whole = Math.round(Number(timeoutSecs))
  const secs = whole === 0 || Number.isNaN(whole) ? DEFAULT_TIMEOUT_S : whole
  return Math.max(MIN_TIMEOUT_S, secs)
}

// The relay answers every reply as JSON text. A status that allows no body
// gets a response without one, as a plain fetch would give it, rather than
// a second request.
function toResponse(result) {
  const status = Number(result?.status)
  // What the web view's Response would refuse, whatever this engine allows.
  if (!Number.isInteger(status) || status < 200 || status > 599)
    throw new Error(`服务器返回了无法识别的状态（${result?.status}）`)
  const init = { status, headers: { 'Content-Type': 'application/json' } }
  if (NULL_BODY_STATUSES.has(status)) return new Response(null, init)
  return new Response(String(result?.body ?? ''), init)
}

export async function relayFetch(url, options = {}, timeoutSecs = DEFAULT_TIMEOUT_S) {
  if (!isDesktopShell()) return fetch(url, options)
  let result
  try {
    result = await relayApi.httpRequest(
      url,
      options?.method || 'GET',
      headerMap(options?.headers),
      // Blobs, byte arrays and forms do not travel through the relay.
      typeof options?.body === 'string' ? options.body : null,
      relayTimeoutSecs(timeoutSecs),
    )
  } catch (e) {
    throw relayFailure(e)
  }
  return toResponse(result)
}

// The relay's own transport failures: the request never got its reply
// ("请求失败：…" before the reply head, "读取响应失败：…" while reading it).
const TRANSPORT_FAILURE = /^(请求失败|读取响应失败)：/

// A transport failure of the relay reaches the callers as the web view's
// fetch reports one (a TypeError naming "Failed to fetch"), with the relay's
// reason kept: every rule that tells a network break from a refusal (the
// generation library's "网络连接失败", which warns that the task may exist
// already, the ACE-Step and arranger waits that ride a break out) then sees
// it for what it is.
function relayFailure(e) {
  const text = e instanceof Error ? e.message : String(e || '请求失败')
  if (TRANSPORT_FAILURE.test(text)) return new TypeError(`Failed to fetch (${text})`)
  return e instanceof Error ? e : new Error(text)
}

// GETs to the studio server get a fresh "_" parameter so that no cache on
// the way answers them.
export function cacheBustedUrl(url, method = 'GET', nowMs = Date.now()) {
  if (String(method).toUpperCase() !== 'GET' || !String(url).startsWith(SERVER_BASE_URL)) return url
  return `${url}${String(url).includes('?') ? '&' : '?'}_=${nowMs}`
}

export function cacheBustedFetch(url, options = {}, timeoutSecs = DEFAULT_TIMEOUT_S) {
  return relayFetch(cacheBustedUrl(url, options?.method || 'GET'), options, timeoutSecs)
}
