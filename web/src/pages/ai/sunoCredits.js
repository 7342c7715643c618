// The creator's generation credits as the studio server keeps them.
import { SERVER_BASE_URL } from '../../native/korval.js'
import { relayFetch } from './relayFetch.js'

const EXCHANGE_DEFAULTS = {
  kor_per_1000: 45,
  suno_per_pack: 1000,
  kor_per_pack: 45,
  label: '45 KOR分 = 1000 Suno',
}

function isObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v)
}

const numberOr = (v, fallback) => (typeof v === 'number' ? v : fallback)

// Each exchange member the server gives in its type, else the usual rate.
function exchangeOf(value) {
  const given = isObject(value) ? value : {}
  const exchange = {}
  for (const [key, fallback] of Object.entries(EXCHANGE_DEFAULTS)) {
    exchange[key] = typeof given[key] === typeof fallback ? given[key] : fallback
  }
  return exchange
}

// The credit state, or null when the server has none to give (a refusal,
// another envelope, no numeric credits or balance). A transport failure
// rejects.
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
  const data = reply.data
  const credits = numberOr(data.credits, numberOr(data.balance, null))
  if (credits === null) return null
  return {
    credits,
    reserved: numberOr(data.reserved, 0),
    wallet_balance: numberOr(data.wallet_balance, 0),
    exchange: exchangeOf(data.exchange),
  }
}

// The balance alone, or null.
export async function fetchSunoCreditBalance(token) {
  const state = await fetchSunoCredits(token)
  return state === null ? null : state.credits
}
