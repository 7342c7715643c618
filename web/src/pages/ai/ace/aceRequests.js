// The page's requests to the studio server's ACE-Step endpoints: status and
// generate through the relay, the finished audio by the web view's own
// fetch (the relay carries text only, and the audio is bytes with a type),
// the reference song by the native upload or, in a browser, straight to the
// server.
import { SERVER_BASE_URL } from '../../../native/korval.js'
import { aceApi } from '../../../frame/api/aceApi.js'
import { cacheBustedFetch } from '../relayFetch.js'

export const STATUS_TIMEOUT_S = 20
export const GENERATE_TIMEOUT_S = 90
export const AUDIO_TIMEOUT_S = 120
const MIN_AUDIO_BYTES = 1000

const aceUrl = (action) => `${SERVER_BASE_URL}/api/veltrane/ace/${action}`
const messageText = (v) => (typeof v === 'string' ? v.trim() : '')

function jsonHeaders(token) {
  return { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }
}

export async function aceRequest(action, body, token, timeoutSecs) {
  const res = await cacheBustedFetch(
    aceUrl(action),
    { method: 'POST', headers: jsonHeaders(token), body: JSON.stringify(body ?? {}) },
    timeoutSecs,
  )
  let json
  try {
    json = await res.json()
  } catch {
    json = {}
  }
  if (!json || typeof json !== 'object' || Array.isArray(json)) json = {}
  const refused = 'code' in json && json.code !== 200
  if (!res.ok || refused) {
    throw new Error(messageText(json.message) || `出曲 ${action} 失败（HTTP ${res.status}）`)
  }
  return json.data && typeof json.data === 'object' ? json.data : {}
}

export const readAceStatus = (token) => aceRequest('status', {}, token, STATUS_TIMEOUT_S)
export const startAceJob = (body, token) => aceRequest('generate', body, token, GENERATE_TIMEOUT_S)

// The audio keeps its bytes and type only on the web view's own fetch; the
// Bearer token goes only to the studio server's origin.
export async function fetchAceAudio(jobId, token, fetchImpl = globalThis.fetch) {
  const controller = new AbortController()
  const timer = setTimeout(() => controller.abort(), AUDIO_TIMEOUT_S * 1000)
  try {
    const res = await fetchImpl(aceUrl('audio'), {
      method: 'POST',
      headers: jsonHeaders(token),
      body: JSON.stringify({ jobId: jobId ?? '' }),
      signal: controller.signal,
    })
    if (!res.ok) {
      let message = ''
      try {
        message = messageText((await res.json())?.message)
      } catch {
        message = ''
      }
      throw new Error(message || '无法获取成片')
    }
    const blob = await res.blob()
    if (blob.size < MIN_AUDIO_BYTES) throw new Error('成片文件不完整')
    const type = String(res.headers.get('content-type') || blob.type || '').toLowerCase()
    // An error page or a JSON reply must not reach the player as "audio";
    // any other type is the file (a server may well label it
    // application/octet-stream).
    if (/json|html/.test(type)) throw new Error('无法获取成片')
    return blob
  } finally {
    clearTimeout(timer)
  }
}

// The name the server is told for a browser upload: only plain names pass.
export function uploadFileName(name) {
  return /^[A-Za-z0-9._ -]+\.[A-Za-z0-9]+$/.test(String(name ?? '')) ? String(name) : 'ref.mp3'
}

// The source ID from an upload reply, or the reason there is none.
export function readSourceReply(status, text) {
  let json
  try {
    json = JSON.parse(text)
  } catch {
    throw new Error(`出曲 source 失败（HTTP ${status}）`)
  }
  const envelope = json && typeof json === 'object' && !Array.isArray(json) ? json : {}
  if (status >= 400 || ('code' in envelope && envelope.code !== 200)) {
    throw new Error(messageText(envelope.message) || messageText(envelope.msg) || String(text))
  }
  const id = envelope.data?.sourceId
  if (id === undefined || id === null || id === '') throw new Error('原曲未上传成功')
  return String(id)
}

export async function uploadReference({ token, path, file, inShell, fetchImpl = globalThis.fetch }) {
  if (inShell && path) {
    const result = await aceApi.uploadSource(token, path)
    return readSourceReply(Number(result?.status), String(result?.body ?? ''))
  }
  if (!file) throw new Error('请先选择原曲')
  const res = await fetchImpl(aceUrl('source'), {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${token}`,
      'Content-Type': 'application/octet-stream',
      'X-Filename': uploadFileName(file.name),
    },
    body: file,
  })
  return readSourceReply(res.status, await res.text())
}
