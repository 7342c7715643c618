// The forms of the generation tools: their defaults, the checks before a
// submission and the bodies sent for them.
import { modelSupportsDuration, normaliseSunoModel } from '../suno/sunoModels.js'

const blank = (v) => typeof v !== 'string' || v.trim() === ''
const round2 = (v) => Math.round(v * 100) / 100
const finite = (v) => v !== null && v !== '' && Number.isFinite(Number(v))
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v))
const lines = (text) =>
  String(text ?? '')
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean)

const weights = () => ({ styleWeight: 0.65, weirdnessConstraint: 0.65, audioWeight: 0.65 })

export const defaultForms = () => ({
  generate: {
    prompt: '',
    lyrics: '',
    style: '',
    title: '',
    customMode: false,
    instrumental: false,
    model: 'V6',
    bpm: null,
    musicalKey: 'Any',
    duration: null,
    negativeTags: '',
    vocalGender: '',
    ...weights(),
    variety: 1,
    personaId: '',
    personaModel: 'style_persona',
    imageUrlText: '',
    videoUrlText: '',
    audioUrlText: '',
  },
  cover: {
    source: 'upload',
    uploadUrl: '',
    uploadName: '',
    taskId: '',
    audioId: '',
    prompt: '',
    lyrics: '',
    style: '',
    title: '',
    negativeTags: '',
    model: 'V6',
    instrumental: false,
    vocalGender: '',
    ...weights(),
    variety: 1,
    duration: null,
    personaId: '',
    personaModel: 'style_persona',
  },
  uploadExtend: {
    uploadUrl: '',
    uploadName: '',
    prompt: '',
    style: '',
    title: '',
    tags: '',
    negativeTags: '',
    model: 'V6',
    continueAt: 60,
    defaultParamFlag: true,
    instrumental: false,
    ...weights(),
    personaId: '',
    personaModel: 'style_persona',
  },
  instrumental: {
    uploadUrl: '',
    uploadName: '',
    title: '',
    style: '',
    tags: '',
    negativeTags: '',
    model: 'V6',
  },
  vocals: {
    uploadUrl: '',
    uploadName: '',
    title: '',
    style: '',
    tags: '',
    negativeTags: '',
    model: 'V6',
    prompt: '',
  },
  extend: { taskId: '', audioId: '', continueAt: 60, title: '', style: '', prompt: '', model: 'V6' },
  utility: { taskId: '', audioId: '', prompt: '' },
  mashup: {
    urlA: '',
    nameA: '',
    urlB: '',
    nameB: '',
    lyrics: '',
    style: '',
    title: '',
    model: 'V6',
    variety: 1,
  },
  replace: {
    mode: 'task',
    taskId: '',
    audioId: '',
    uploadUrl: '',
    uploadName: '',
    model: 'V6',
    lyrics: '',
    tags: '',
    title: '',
    infillStartS: 10,
    infillEndS: 25,
    fullLyrics: '',
  },
  sounds: { prompt: '', model: 'V6', soundLoop: false, soundTempo: null, soundKey: 'Any', grabLyrics: false },
  persona: {
    taskId: '',
    audioId: '',
    name: '',
    description: '',
    style: '',
    vocalStart: 0,
    vocalEnd: 30,
    personaId: '',
  },
  voice: {
    voiceUrl: '',
    voiceFile: '',
    vocalStartS: 0,
    vocalEndS: 15,
    language: 'zh',
    taskId: '',
    validateInfo: '',
    verifyUrl: '',
    verifyFile: '',
    voiceName: '',
    description: '',
    style: '',
    singerSkillLevel: 'beginner',
    voiceTaskId: '',
    voiceId: '',
    available: '',
  },
  coverImage: { taskId: '' },
  recovery: { sunoTaskId: '' },
})

// What the music form sends: simple mode keeps only the description, the
// texts and the reference lists; custom mode all fields but references.
export function generateSnapshot(form) {
  if (form.customMode) return { ...form, prompt: '', imageUrls: [], videoUrls: [], audioUrls: [] }
  return {
    customMode: false,
    prompt: form.prompt,
    lyrics: form.lyrics,
    style: form.style,
    instrumental: form.instrumental,
    model: form.model,
    bpm: null,
    musicalKey: 'Any',
    title: form.title,
    negativeTags: form.negativeTags,
    vocalGender: form.vocalGender,
    personaId: '',
    duration: null,
    variety: null,
    imageUrls: lines(form.imageUrlText),
    videoUrls: lines(form.videoUrlText),
    audioUrls: lines(form.audioUrlText),
  }
}

// The first refusal, or '' when the form may be sent.
export function validateGenerateForm(form) {
  const refs = (form.imageUrls?.length ?? 0) + (form.videoUrls?.length ?? 0) + (form.audioUrls?.length ?? 0)
  if (form.customMode) {
    if (blank(form.style) && blank(form.lyrics) && blank(form.prompt) && blank(form.negativeTags))
      return '自定义模式需要风格、歌词或排除风格至少填一项'
  } else if (blank(form.prompt) && blank(form.lyrics) && blank(form.style) && refs === 0) {
    return '简单模式需要描述、歌词、风格或至少一份参考素材'
  }
  if ((form.imageUrls?.length ?? 0) > 5) return '参考图片最多 5 张'
  if ((form.videoUrls?.length ?? 0) > 1) return '参考视频最多 1 个'
  return ''
}

export function buildGenerateBody(form) {
  const model = normaliseSunoModel(form.model)
  const hints = []
  if (Number(form.bpm) > 0) hints.push(`${form.bpm} BPM`)
  if (form.musicalKey && form.musicalKey !== 'Any') hints.push(`${form.musicalKey} key`)
  const hintText = hints.join(', ')
  const body = { customMode: Boolean(form.customMode), instrumental: Boolean(form.instrumental), model }
  if (!form.customMode) {
    const prompt = [String(form.prompt ?? '').trim(), hintText].filter(Boolean).join(', ').trim()
    if (prompt) body.prompt = prompt
    if (!blank(form.lyrics)) body.lyrics = form.lyrics.trim()
    if (!blank(form.style)) body.style = form.style.trim()
    const clean = (list) => (list ?? []).map((u) => String(u).trim()).filter(Boolean)
    const images = clean(form.imageUrls).slice(0, 5)
    const videos = clean(form.videoUrls).slice(0, 1)
    const audios = clean(form.audioUrls)
    if (images.length) body.imageUrls = images
    if (videos.length) body.videoUrls = videos
    if (audios.length) body.audioUrls = audios
    return body
  }
  const style = [hintText, String(form.style ?? '').trim()].filter(Boolean).join(', ')
  if (style) body.style = style
  if (!blank(form.title)) body.title = form.title.trim()
  if (!blank(form.lyrics)) body.lyrics = form.lyrics.trim()
  else if (!form.instrumental && !blank(form.prompt)) body.prompt = form.prompt.trim()
  if (finite(form.variety)) body.variety = clamp(Math.round(Number(form.variety)), 0, 4)
  if (!blank(form.negativeTags)) body.negativeTags = form.negativeTags.trim()
  if (!form.instrumental && form.vocalGender) body.vocalGender = form.vocalGender
  if (modelSupportsDuration(model) && finite(form.duration) && Number(form.duration) >= 10)
    body.duration = clamp(Math.round(Number(form.duration)), 10, 360)
  for (const k of ['styleWeight', 'weirdnessConstraint', 'audioWeight'])
    if (finite(form[k])) body[k] = round2(Number(form[k]))
  if (!blank(form.personaId)) {
    body.personaId = form.personaId.trim()
    body.personaModel = form.personaModel || 'style_persona'
  }
  return body
}

export function mashupBody(f) {
  if (blank(f.urlA) || blank(f.urlB)) return { error: '请先上传两段音频' }
  const body = { uploadUrlList: [f.urlA, f.urlB], model: normaliseSunoModel(f.model), variety: f.variety }
  for (const k of ['lyrics', 'style', 'title']) if (!blank(f[k])) body[k] = f[k].trim()
  return { body }
}

export function replaceBody(f) {
  const start = Number(f.infillStartS)
  const end = Number(f.infillEndS)
  if (!(end - start >= 10)) return { error: '替换区间至少 10 秒，且结束时间要晚于开始时间' }
  if (blank(f.title) || blank(f.tags) || blank(f.lyrics) || blank(f.fullLyrics))
    return { error: '需要填写标题、风格、这一段的歌词，以及整首歌词' }
  const body = {
    prompt: f.lyrics,
    lyrics: f.lyrics,
    tags: f.tags,
    title: f.title,
    infillStartS: round2(start),
    infillEndS: round2(end),
    fullLyrics: f.fullLyrics,
  }
  if (f.mode === 'upload') {
    if (blank(f.uploadUrl)) return { error: '请先上传原曲' }
    body.uploadUrl = f.uploadUrl
    body.model = normaliseSunoModel(f.model)
  } else {
    if (blank(f.taskId) || blank(f.audioId)) return { error: '请填写原任务 ID 和曲目 ID' }
    body.taskId = f.taskId.trim()
    body.audioId = f.audioId.trim()
  }
  return { body }
}

export function soundsBody(f) {
  if (blank(f.prompt)) return { error: '请填写音效描述' }
  const body = {
    prompt: f.prompt,
    model: normaliseSunoModel(f.model),
    soundLoop: Boolean(f.soundLoop),
    soundKey: f.soundKey || 'Any',
    grabLyrics: Boolean(f.grabLyrics),
  }
  if (finite(f.soundTempo)) body.soundTempo = clamp(Math.round(Number(f.soundTempo)), 1, 300)
  return { body }
}

export function personaBody(f) {
  if (blank(f.taskId) || blank(f.audioId) || blank(f.name) || blank(f.description))
    return { error: '请填写任务 ID、曲目 ID、名称和描述' }
  const span = Number(f.vocalEnd) - Number(f.vocalStart)
  if (!(span >= 10 && span <= 30)) return { error: '分析区间长度需要在 10 到 30 秒之间' }
  const body = {
    taskId: f.taskId.trim(),
    audioId: f.audioId.trim(),
    name: f.name.trim(),
    description: f.description.trim(),
    vocalStart: Number(f.vocalStart),
    vocalEnd: Number(f.vocalEnd),
  }
  if (!blank(f.style)) body.style = f.style.trim()
  return { body }
}

export function clampPacks(value) {
  const n = Math.round(Number(value))
  return Number.isFinite(n) && n >= 1 ? Math.min(20, n) : 1
}

// The upload forms kept for the session.
export const DRAFTS_KEY = 'korval_ai_upload_drafts_v1'
const DRAFT_FORMS = ['cover', 'uploadExtend', 'instrumental', 'vocals']

export function loadDrafts(forms, storage = globalThis.sessionStorage) {
  let saved = {}
  try {
    saved = JSON.parse(storage?.getItem(DRAFTS_KEY) || '{}') ?? {}
  } catch {
    saved = {}
  }
  for (const name of DRAFT_FORMS) {
    const draft = saved[name]
    if (!draft || typeof draft !== 'object') continue
    Object.assign(forms[name], draft)
    forms[name].model = normaliseSunoModel(forms[name].model)
  }
  if (blank(forms.cover.lyrics) && !blank(forms.cover.prompt)) forms.cover.lyrics = forms.cover.prompt
  return forms
}

export function saveDrafts(forms, storage = globalThis.sessionStorage) {
  const out = {}
  for (const name of DRAFT_FORMS) out[name] = forms[name]
  try {
    storage?.setItem(DRAFTS_KEY, JSON.stringify(out))
  } catch {
    // storage full or refused: the drafts live in memory only
  }
}

// The upload-based tools: the client operation and what it is given, or
// the refusal ({ error, shortTitle }).
export function uploadToolRequest(tool, forms) {
  if (tool === 'cover') {
    const f = forms.cover
    if (f.source === 'task' && (blank(f.taskId) || blank(f.audioId)))
      return { error: '用已有曲目翻唱时，需要任务 ID 和曲目 ID', shortTitle: '参数无效' }
    if (f.source !== 'task' && blank(f.uploadUrl))
      return { error: '请先上传本地音频', shortTitle: '参数无效' }
    return {
      call: 'uploadCover',
      params: {
        ...f,
        uploadUrl: f.source === 'task' ? '' : f.uploadUrl,
        taskId: f.source === 'task' ? f.taskId : '',
        audioId: f.source === 'task' ? f.audioId : '',
        lyrics: String(f.lyrics || f.prompt || '').trim(),
      },
    }
  }
  if (tool === 'uploadExtend') {
    const f = forms.uploadExtend
    return { call: 'uploadExtend', params: { ...f, style: f.style || f.tags } }
  }
  if (tool === 'instrumental') {
    const f = forms.instrumental
    return { call: 'addInstrumental', params: { ...f, tags: f.tags || f.style } }
  }
  const f = forms.vocals
  return { call: 'addVocals', params: { ...f, style: f.style || f.tags } }
}

// Cover image and recovery need the original music task.
export function sourceTaskRequest(taskId) {
  const id = String(taskId ?? '').trim()
  return id ? { body: id } : { error: '请填写原音乐任务 ID' }
}

// The custom voice, step 1: the phrase to sing for the uploaded voice.
export function voicePhraseBody(f) {
  if (blank(f.voiceUrl)) return { error: '请先上传源人声' }
  if (!(Number(f.vocalEndS) > Number(f.vocalStartS))) return { error: '人声终点必须晚于起点' }
  return {
    body: {
      voiceUrl: f.voiceUrl,
      vocalStartS: Math.round(Number(f.vocalStartS)),
      vocalEndS: Math.round(Number(f.vocalEndS)),
      language: f.language,
    },
  }
}

// Step 2: the voice made from the recording of that phrase.
export function customVoiceBody(f) {
  if (blank(f.taskId) || blank(f.verifyUrl)) return { error: '请先拿到验证句，再上传对着唱的录音' }
  const body = { taskId: f.taskId, verifyUrl: f.verifyUrl, singerSkillLevel: f.singerSkillLevel }
  for (const k of ['voiceName', 'description', 'style']) if (!blank(f[k])) body[k] = f[k].trim()
  return { body }
}

// The voice ID of a finished custom-voice task: the text after "voiceId"
// and a line break.
export function voiceIdFromText(text) {
  const m = /voiceId\n(\S+)/.exec(String(text ?? ''))
  return m ? m[1] : ''
}
