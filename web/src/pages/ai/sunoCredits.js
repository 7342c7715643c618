// The creator's generation credits as the studio server keeps them.
import { SERVER_BASE_URL } from '../../native/korval.js'
import { relayFetch } from './relayFetch.js'

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v)
}

// The balance, or null when the server has none to give (a refusal, another
// envelope, no numeric credits or balance). A transport failure rejects.
export async function fetchSunoCredits(token) {
  const res = await relayFetch(`${SERVER_BASE_URL}/api/veltrane/suno/credits`, {
    method: 'GET',
    headers: { Authorization: `Bearer ${token}`, Accept: 'application/json' },
  })
  if (!res.ok) return null
  let reply
  try {
    reply = await res.json()
  } catch {
    return null
  }
  if (!isObject(reply) || reply.code !== 200 || !isObject(reply.data)) return null
  const { credits, balance } = reply.data
  if (typeof credits === 'number') return credits
  if (typeof balance === 'number') return balance
  return null
}
