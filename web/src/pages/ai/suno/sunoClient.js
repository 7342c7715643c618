// The page's client of the Suno API. The pages use it in proxy mode only:
// every call becomes one POST to the studio server's relay, which holds the
// Suno key and charges the creator's credits.
import { SERVER_BASE_URL } from '../../../native/korval.js'
import { sunoApi } from '../../../frame/api/sunoApi.js'
import { relayFetch } from '../relayFetch.js'
import { classifySunoError, sunoError } from './sunoErrors.js'
import { modelSupportsDuration, normaliseSunoModel } from './sunoModels.js'
import { taskDetailRequest } from './sunoTaskDetail.js'

export const SUNO_API_BASE = 'https://api.suno.com/api/v1'
export const SUNO_CALLBACK_BASE = `${SERVER_BASE_URL}/api/suno/callback`

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
const blank = (v) => typeof v !== 'string' || v.trim() === ''
const round2 = (v) => Math.round(v * 100) / 100
const isNumber = (v) => typeof v === 'number' && Number.isFinite(v)

let creditsListener = null
export function setSunoCreditsListener(listener) {
  creditsListener = typeof listener === 'function' ? listener : null
}

function noteCredits(reply) {
  if (!creditsListener || !isObject(reply)) return
  let credit
  if (isObject(reply._korval) && reply._korval.user_credits != null) credit = reply._korval.user_credits
  else if (isObject(reply.data)) credit = reply.data.user_credits
  if (!isObject(credit)) return
  const balance = isNumber(credit.balance) ? credit.balance : isNumber(credit.credits) ? credit.credits : null
  if (balance === null) return
  creditsListener({ balance, reserved: isNumber(credit.reserved) ? credit.reserved : undefined })
}

async function readJson(res) {
  try {
    const v = await res.json()
    return v ?? {}
  } catch {
    return {}
  }
}

const acceptedCode = (json, accepted) =>
  !isObject(json) || json.code === undefined || json.code === null || accepted.includes(Number(json.code))

// The common weights and persona members of the cover and extension bodies.
function addWeights(body, p) {
  for (const k of ['styleWeight', 'weirdnessConstraint', 'audioWeight'])
    if (isNumber(p[k])) body[k] = round2(p[k])
}
function addPersona(body, p) {
  if (!blank(p.personaId)) {
    body.personaId = p.personaId.trim()
    body.personaModel = p.personaModel || 'style_persona'
  }
}
function addGender(body, p, instrumental) {
  if (!instrumental && (p.vocalGender === 'm' || p.vocalGender === 'f')) body.vocalGender = p.vocalGender
}

export function uploadCoverBody(p = {}) {
  const instrumental = p.instrumental ?? false
  const model = normaliseSunoModel(p.model)
  const body = { instrumental, model }
  if (!blank(p.taskId) && !blank(p.audioId)) {
    body.taskId = p.taskId.trim()
    body.audioId = p.audioId.trim()
  } else if (!blank(p.uploadUrl)) {
    body.uploadUrl = p.uploadUrl.trim()
  }
  if (!blank(p.lyrics)) body.lyrics = p.lyrics.trim()
  else if (!instrumental && !blank(p.prompt)) body.prompt = p.prompt.trim()
  for (const k of ['style', 'title', 'negativeTags']) if (!blank(p[k])) body[k] = p[k].trim()
  addGender(body, p, instrumental)
  addWeights(body, p)
  if (isNumber(p.variety)) body.variety = Math.min(4, Math.max(0, Math.round(p.variety)))
  addPersona(body, p)
  if (modelSupportsDuration(model) && isNumber(p.duration) && p.duration > 0)
    body.duration = Math.min(360, Math.max(10, Math.round(p.duration)))
  return body
}

export function uploadExtendBody(p = {}) {
  const defaultParamFlag = p.defaultParamFlag ?? true
  const instrumental = p.instrumental ?? false
  const body = {
    uploadUrl: p.uploadUrl,
    defaultParamFlag,
    instrumental,
    prompt: p.prompt || '',
    model: normaliseSunoModel(p.model),
    style: defaultParamFlag ? p.style : '',
    title: defaultParamFlag ? p.title : '',
  }
  if (defaultParamFlag) {
    body.continueAt = p.continueAt ?? 60
    if (!blank(p.negativeTags)) body.negativeTags = p.negativeTags.trim()
    addGender(body, p, instrumental)
    addPersona(body, p)
  }
  addWeights(body, p)
  return body
}

export class SunoClient {
  constructor(apiKey, baseURL = SUNO_API_BASE, callbackUrl = '', options = {}) {
    this.mode = options.mode === 'proxy' ? 'proxy' : 'direct'
    this.apiKey = apiKey || ''
    this.studioToken = options.studioToken || ''
    this.baseURL = baseURL
    this.callbackUrl = callbackUrl
  }

  withCallback(body) {
    return { ...body, callBackUrl: this.callbackUrl || SUNO_CALLBACK_BASE }
  }

  async request(path, init = {}, accepted = [200]) {
    if (this.mode === 'proxy') return this.proxyRequest(path, init, accepted)
    const res = await relayFetch(`${this.baseURL}${path}`, {
      ...init,
      headers: {
        Authorization: `Bearer ${this.apiKey}`,
        'Content-Type': 'application/json',
        ...init.headers,
      },
    })
    const json = await readJson(res)
    if (!res.ok || !acceptedCode(json, accepted))
      throw sunoError(classifySunoError({ code: json.code, message: json.msg ?? json.message }))
    return json
  }

  async proxyRequest(path, init = {}, accepted = [200]) {
    const method = String(init.method || 'GET').toUpperCase()
    const [apiPath, queryText = ''] = String(path).split('?')
    const query = {}
    for (const [k, v] of new URLSearchParams(queryText)) query[k] = v
    let body = {}
    if (!blank(init.body)) {
      try {
        body = JSON.parse(init.body) ?? {}
      } catch {
        body = {}
      }
    }
    const res = await relayFetch(`${SERVER_BASE_URL}/api/veltrane/suno/request`, {
      method: 'POST',
      headers: {
        Authorization: `Bearer ${this.studioToken}`,
        'Content-Type': 'application/json',
        Accept: 'application/json',
      },
      body: JSON.stringify({ path: apiPath.startsWith('/') ? apiPath : `/${apiPath}`, method, query, body }),
    })
    const json = await readJson(res)
    noteCredits(json)
    if (!res.ok || !acceptedCode(json, accepted))
      throw sunoError(
        classifySunoError({ code: json.code, message: json.msg ?? json.message ?? '主站代理请求失败' }),
      )
    return json
  }

  post(path, body, accepted) {
    return this.request(path, { method: 'POST', body: JSON.stringify(body) }, accepted)
  }
  get(path, accepted) {
    return this.request(path, { method: 'GET' }, accepted)
  }
  postCb(path, body) {
    return this.post(path, this.withCallback(body))
  }

  generateMusic(body) {
    return this.postCb('/generate', body)
  }
  uploadCover(params) {
    return this.postCb('/generate/upload-cover', uploadCoverBody(params))
  }
  uploadExtend(params) {
    return this.postCb('/generate/upload-extend', uploadExtendBody(params))
  }
  extendMusic(body) {
    return this.postCb('/generate/extend', body)
  }
  addInstrumental(p = {}) {
    return this.postCb('/generate/add-instrumental', {
      uploadUrl: p.uploadUrl,
      title: p.title || 'Instrumental Track',
      tags: p.tags || p.title || 'Instrumental',
      negativeTags: p.negativeTags || 'None',
      model: normaliseSunoModel(p.model),
    })
  }
  addVocals(p = {}) {
    return this.postCb('/generate/add-vocals', {
      uploadUrl: p.uploadUrl,
      prompt: p.prompt || '',
      title: p.title || 'Vocal Track',
      style: p.style || 'Pop',
      negativeTags: p.negativeTags || 'None',
      model: normaliseSunoModel(p.model),
    })
  }
  generateLyrics(prompt) {
    return this.postCb('/lyrics', { prompt })
  }
  getLyricsDetail(taskId) {
    return this.get(`/lyrics/record-info?taskId=${encodeURIComponent(taskId)}`)
  }
  getTaskDetail(taskId, label) {
    return taskDetailRequest(this, taskId, label)
  }
  getCredits() {
    return this.get('/generate/credit')
  }
  boostStyle(content) {
    return this.post('/style/generate', { content })
  }
  getTimestampedLyrics(taskId, audioId) {
    return this.post('/generate/get-timestamped-lyrics', { taskId, audioId })
  }
  convertWav(taskId, audioId) {
    return this.postCb('/wav/generate', { taskId, audioId })
  }
  separateVocals(taskId, audioId, type = 'separate_vocal') {
    return this.postCb('/vocal-removal/generate', { taskId, audioId, type })
  }
  generateMidi(taskId, audioId) {
    const body = { taskId }
    if (!blank(audioId)) body.audioId = audioId.trim()
    return this.postCb('/midi/generate', body)
  }
  createMusicVideo(taskId, audioId) {
    return this.postCb('/mp4/generate', { taskId, audioId })
  }
  generateMashup(body) {
    return this.postCb('/generate/mashup', body)
  }
  replaceSection(body) {
    return this.postCb('/generate/replace-section', body)
  }
  generateSounds(body) {
    return this.postCb('/generate/sounds', body)
  }
  generatePersona(body) {
    return this.post('/generate/generate-persona', body)
  }
  generateCoverImage(taskId) {
    return this.postCb('/suno/cover/generate', { taskId })
  }
  recoverAudio(sunoTaskId) {
    return this.postCb('/suno/recovery', { sunoTaskId })
  }
  createVoicePhrase(body) {
    return this.postCb('/voice/validate', body)
  }
  regenerateVoicePhrase(taskId) {
    const body = this.withCallback({ taskId })
    return this.post('/voice/regenerate', { ...body, calBackUrl: body.callBackUrl })
  }
  createCustomVoice(body) {
    return this.postCb('/voice/generate', body)
  }
  checkVoice(taskId) {
    return this.post('/voice/check-voice', { task_id: taskId })
  }
}

export function createProxySunoClient(token) {
  return new SunoClient('', SUNO_API_BASE, '', { mode: 'proxy', studioToken: token })
}

export async function uploadAudioWithCredential(token, filePath) {
  const res = await relayFetch(`${SERVER_BASE_URL}/api/veltrane/suno/upload-credential`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, Accept: 'application/json' },
  })
  const json = await readJson(res)
  const key = isObject(json.data) ? json.data.api_key : undefined
  if (!res.ok || json.code !== 200 || !key)
    throw new Error(json.message || json.msg || '获取上传凭证失败，请确认已登录且主站已配置 Suno')
  return sunoApi.uploadAudioFile(String(key), filePath)
}

export async function exchangeForSunoCredits(token, packs) {
  const res = await relayFetch(`${SERVER_BASE_URL}/api/veltrane/suno/exchange`, {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${token}`,
      Accept: 'application/json',
      'Content-Type': 'application/json',
    },
    body: JSON.stringify({ packs }),
  })
  const json = await readJson(res)
  const message = json.message || json.msg || (res.ok ? 'ok' : '兑换失败')
  if (!res.ok || json.code !== 200) return { ok: false, message }
  const data = isObject(json.data) ? json.data : {}
  const out = { ok: true, message }
  if (isNumber(data.user_balance)) out.credits = data.user_balance
  if (isNumber(data.wallet_balance)) out.wallet_balance = data.wallet_balance
  return out
}
