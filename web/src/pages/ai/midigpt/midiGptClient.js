// The MIDI model through the studio server: the health check, and a whole
// piece written window by window and track by track, each request waiting
// for the one before (a track is conditioned on those already written).
import { SERVER_BASE_URL } from '../../../native/korval.js'
import { cacheBustedFetch } from '../relayFetch.js'
import { generationPlan } from './midiGptSettings.js'
import { appendWindow, emptyScore, generateRequest, scoreToMidi, windowScore } from './midiGptScore.js'

export const GENERATE_TIMEOUT_S = 320
export const HEALTH_TIMEOUT_S = 30
export const SIGNED_OUT = '未登录，无法请求主站 MIDI-GPT'

export async function midiGptRequest(action, body, token, timeoutSecs) {
  const bearer = String(token ?? '').trim()
  if (!bearer) throw new Error(SIGNED_OUT)
  const res = await cacheBustedFetch(
    `${SERVER_BASE_URL}/api/veltrane/midigpt/${action}`,
    {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${bearer}` },
      body: JSON.stringify(body),
    },
    timeoutSecs,
  )
  let json
  try {
    json = JSON.parse(await res.text())
  } catch {
    throw new Error(`主站 MIDI-GPT 返回非 JSON（HTTP ${res.status}）`)
  }
  const envelope = json && typeof json === 'object' && !Array.isArray(json) ? json : {}
  if (!res.ok || ('code' in envelope && envelope.code !== 200)) {
    const message = typeof envelope.message === 'string' ? envelope.message.trim() : ''
    throw new Error(message || `主站 MIDI-GPT 失败（HTTP ${res.status}）`)
  }
  return envelope
}

export async function checkMidiGptHealth(token, request = midiGptRequest) {
  const reply = await request('health', {}, token, HEALTH_TIMEOUT_S)
  if (reply?.data?.ready === false) {
    const message = typeof reply.message === 'string' ? reply.message.trim() : ''
    throw new Error(message || 'B 节点 midigpt-http 未就绪')
  }
  return reply?.data ?? {}
}

// options: {token, bpm, bars, key, mode, window, temperature, tracks};
// progress(text, percent). `request` stands in for the server in tests.
export async function generateMidiGpt(options, progress = () => {}, request = midiGptRequest) {
  const plan = generationPlan(options)
  progress('连接主站 MIDI-GPT…', 4)
  await checkMidiGptHealth(options.token, request)
  const total = emptyScore(plan)
  let step = 0
  for (let w = 0; w < plan.windows; w++) {
    let score = windowScore(plan)
    const first = w * plan.window + 1
    for (let t = 0; t < plan.tracks.length; t++) {
      step += 1
      progress(
        `主站→B ${plan.tracks[t].name} 第 ${first}–${first + plan.window - 1} 小节（${step}/${plan.steps}）…`,
        12 + Math.round((step / plan.steps) * 70),
      )
      const reply = await request(
        'generate',
        { score, request: generateRequest(plan, score, t) },
        options.token,
        GENERATE_TIMEOUT_S,
      )
      const next = reply?.data?.score
      if (!Array.isArray(next?.tracks) || next.tracks.length === 0) throw new Error('MIDI-GPT 返回空结果')
      score = next
    }
    appendWindow(total, score, plan)
  }
  progress('解析 MIDI…', 88)
  for (const track of total.tracks) track.bars = track.bars.slice(0, plan.bars)
  const result = scoreToMidi(total, plan)
  progress('完成', 100)
  return result
}
