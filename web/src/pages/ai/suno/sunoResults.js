// Suno task results, from the callback relay and the task-detail queries,
// whose replies differ by task kind and case style, brought into one list of
// tracks and one task state.
import { relayFetch } from '../relayFetch.js'
import { SUNO_CALLBACK_BASE } from './sunoClient.js'
import { classifySunoError, sunoErrorFromException } from './sunoErrors.js'

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)
const str = (v) => (typeof v === 'string' ? v.trim() : '')
const firstText = (item, keys) => {
  for (const k of keys) {
    const v = str(item?.[k])
    if (v) return v
  }
  return ''
}
const firstPresent = (item, keys) => {
  for (const k of keys) if (item?.[k] !== undefined && item?.[k] !== null) return item[k]
  return undefined
}

export const SINGLE_OUTPUT_LABELS = new Set(['音乐视频', 'WAV 转换', '人声分离', '多轨分离', 'MIDI 导出'])
export const LYRICS_LABEL = '生成歌词'
export const MIDI_LABEL = 'MIDI 导出'
export const MIDI_SOURCE_LABELS = new Set(['多轨分离'])
export const SEPARATION_SOURCE_LABELS = new Set(['生成音乐', '延长音乐', '混音拼接', '替换片段', '生成音效'])
const IN_PROGRESS_LABELS = new Set([
  '已提交',
  '排队处理中',
  '生成歌词中',
  '生成音频中',
  '处理中',
  '正在提交',
  '查询中',
])
export const isInProgressLabel = (label) => IN_PROGRESS_LABELS.has(label)

export const isSunoTaskId = (text) => /^[0-9a-f]{24,64}$/i.test(String(text ?? '').trim())
export const isSunoTrackId = (text) =>
  /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(String(text ?? '').trim())

export function normaliseNotes(list) {
  if (!Array.isArray(list)) return []
  const num = (v) => (v === undefined || v === null || v === '' ? NaN : Number(v))
  const out = []
  for (const n of list) {
    if (!isObject(n)) continue
    const pitch = num(firstPresent(n, ['pitch', 'pitchMidi', 'midi', 'note'])) || 0
    const start = num(firstPresent(n, ['start', 'startTime', 'startTimeSeconds', 'time'])) || 0
    const duration = num(firstPresent(n, ['duration', 'durationSeconds', 'dur'])) || 0
    let end = num(firstPresent(n, ['end', 'endTime', 'endTimeSeconds']))
    if (!(end > start) && duration > 0) end = start + duration
    if (!(end > start)) end = start + 0.08
    const velocity = num(firstPresent(n, ['velocity', 'amplitude', 'vel']))
    if (pitch <= 0 || !(end > start)) continue
    out.push({ pitch, start, end, velocity: Number.isFinite(velocity) ? velocity : 80 })
  }
  return out
}

function midiOf(raw) {
  if (!isObject(raw)) return undefined
  const state = str(raw.state)
  const instruments = (Array.isArray(raw.instruments) ? raw.instruments : []).map((inst, i) => ({
    name: str(inst?.name) || `Instrument ${i + 1}`,
    notes: normaliseNotes(inst?.notes),
  }))
  return state ? { state, instruments } : { instruments }
}

export function trackFromItem(item) {
  if (!isObject(item)) return null
  const download = firstText(item, ['audio_url', 'audioUrl', 'video_url', 'videoUrl'])
  const stream = firstText(item, ['stream_audio_url', 'streamAudioUrl', 'video_url', 'videoUrl'])
  const text = firstText(item, ['text', 'lyrics', 'lyric'])
  const midiData = midiOf(firstPresent(item, ['midiData', 'midi_data']))
  if (!download && !stream && !text && !midiData) return null
  if (text && String(item.status ?? '').toLowerCase() === 'failed') return null
  const url = download || stream
  const fallbackTitle = text ? '歌词' : midiData ? 'MIDI 数据' : url.includes('.mp4') ? '音乐视频' : ''
  const track = {
    id: item.id === undefined || item.id === null ? '' : String(item.id),
    title: (str(item.title) || fallbackTitle).trim(),
    downloadUrl: download || stream,
    streamUrl: stream || download,
  }
  if (text) track.lyricsText = text
  if (midiData) track.midiData = midiData
  const image = firstText(item, ['image_url', 'imageUrl'])
  if (image) track.imageUrl = image
  if (typeof item.duration === 'number' && item.duration > 0) track.duration = item.duration
  if (str(item.tags)) track.tags = str(item.tags)
  if (str(item.prompt)) track.prompt = str(item.prompt)
  const model = firstText(item, ['model_name', 'modelName'])
  if (model) track.modelName = model
  const created = firstPresent(item, ['createTime', 'create_time'])
  if (created !== undefined) track.createTime = created
  return track
}

export const tracksFromItems = (list) => (Array.isArray(list) ? list.map(trackFromItem).filter(Boolean) : [])

const STEM_KEYS = [
  ['vocalUrl', 'Vocals'],
  ['instrumentalUrl', 'Instrumental'],
  ['backingVocalsUrl', 'Backing Vocals'],
  ['drumsUrl', 'Drums'],
  ['bassUrl', 'Bass'],
  ['guitarUrl', 'Guitar'],
  ['keyboardUrl', 'Keyboard'],
  ['percussionUrl', 'Percussion'],
  ['stringsUrl', 'Strings'],
  ['synthUrl', 'Synth'],
  ['fxUrl', 'FX'],
  ['brassUrl', 'Brass'],
  ['woodwindsUrl', 'Woodwinds'],
]
const snake = (k) => k.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`)
const ALL_STEM_KEYS = [...STEM_KEYS, ...STEM_KEYS.map(([k, l]) => [snake(k), l])]

function stemKeyTracks(source, seen) {
  const out = []
  for (const [key, label] of ALL_STEM_KEYS) {
    const url = source?.[key]
    if (typeof url === 'string' && url.startsWith('http') && !seen.has(url)) {
      seen.add(url)
      out.push({ id: key, title: label, downloadUrl: url, streamUrl: url })
    }
  }
  return out
}

export function stemTracks(item) {
  if (!isObject(item)) return []
  const info = firstPresent(item, ['vocal_removal_info', 'vocalRemovalInfo'])
  const source = isObject(info) ? info : item
  const seen = new Set()
  const out = []
  const origin = firstPresent(source, ['origin_data', 'originData'])
  for (const entry of Array.isArray(origin) ? origin : []) {
    if (!isObject(entry)) continue
    for (const obj of [entry, entry.extract, entry.remove]) {
      if (!isObject(obj)) continue
      const url = firstText(obj, ['audio_url', 'audioUrl'])
      if (!url || seen.has(url)) continue
      seen.add(url)
      const group = firstText(obj, ['stem_type_group_name', 'stemTypeGroupName'])
      const track = {
        id: obj.id !== undefined && obj.id !== null ? String(obj.id) : group,
        title: group || 'Stem',
        downloadUrl: url,
        streamUrl: url,
      }
      if (typeof obj.duration === 'number' && obj.duration > 0) track.duration = obj.duration
      out.push(track)
    }
  }
  return [...out, ...stemKeyTracks(source, seen)]
}

export function videoTracks(item) {
  const url = firstText(item, ['video_url', 'videoUrl'])
  if (!url.startsWith('http')) return []
  return [{ id: 'video', title: '音乐视频', downloadUrl: url, streamUrl: url }]
}

export function midiTracks(item) {
  const midiData = midiOf(firstPresent(item, ['midiData', 'midi_data']))
  if (!midiData) return []
  const notes = midiData.instruments.reduce((n, i) => n + i.notes.length, 0)
  return [
    {
      id: firstText(item, ['audioId', 'audio_id']) || 'midi',
      title: 'MIDI 数据',
      downloadUrl: '',
      streamUrl: '',
      midiData,
      tags: `${midiData.instruments.length} 件乐器 · ${notes} 音符`,
    },
  ]
}

const hasLyrics = (t) => typeof t?.lyricsText === 'string' && t.lyricsText.trim() !== ''
const emptyValue = (v) => v === undefined || v === null || v === ''

export function mergeTracks(current, incoming) {
  if (!Array.isArray(incoming) || incoming.length === 0) return current
  if (!Array.isArray(current) || current.length === 0) return incoming
  if (incoming.some(hasLyrics) && !current.some(hasLyrics)) return incoming
  return current.map((track, k) => {
    const match =
      incoming.find((t) => t.downloadUrl && t.downloadUrl === track.downloadUrl) ??
      incoming.find((t) => t.id && t.id === track.id) ??
      incoming.find((t) => t.title && t.title === track.title && hasLyrics(t)) ??
      incoming[k]
    if (!match) return track
    const merged = { ...track }
    for (const [key, value] of Object.entries(match)) {
      if (key === 'duration') {
        if (merged.duration === undefined) merged.duration = value
      } else if (emptyValue(merged[key])) merged[key] = value
    }
    return merged
  })
}

// Every object with an audio or video address, depth first, parents first.
function collectMedia(root) {
  const out = []
  const walk = (v) => {
    if (Array.isArray(v)) return v.forEach(walk)
    if (!isObject(v)) return
    if (['audio_url', 'audioUrl', 'video_url', 'videoUrl'].some((k) => k in v)) out.push(v)
    Object.values(v).forEach(walk)
  }
  walk(root)
  return out
}

const ASSET_KEYS = new Set([
  'audio_url',
  'audioUrl',
  'audioWavUrl',
  'audio_wav_url',
  'video_url',
  'videoUrl',
  'download_url',
  'downloadUrl',
  ...STEM_KEYS.map(([k]) => k),
])
function assetUrls(root) {
  const out = []
  const walk = (v) => {
    if (Array.isArray(v)) return v.forEach(walk)
    if (!isObject(v)) return
    for (const [k, val] of Object.entries(v)) {
      if (ASSET_KEYS.has(k) && typeof val === 'string' && val.startsWith('http') && !out.includes(val))
        out.push(val)
      else walk(val)
    }
  }
  walk(root)
  return out
}

const FAILED_STATUSES = new Set([
  'CREATE_TASK_FAILED',
  'GENERATE_AUDIO_FAILED',
  'GENERATE_LYRICS_FAILED',
  'GENERATE_MP4_FAILED',
  'CALLBACK_EXCEPTION',
  'SENSITIVE_WORD_ERROR',
])

export function parseSunoTaskDetail(reply) {
  const root = isObject(reply) ? reply : {}
  const task = isObject(root.data) ? root.data : root
  const statusValue = firstPresent(task, ['status', 'taskStatus', 'successFlag'])
  const status = statusValue === undefined ? '' : String(statusValue).toUpperCase()
  const response = task.response
  const mediaRoot = response?.sunoData ?? response?.data ?? response ?? task
  const mediaObjects = collectMedia(mediaRoot)
  const candidates = tracksFromItems(mediaObjects)
  const inner = isObject(response) ? response : task
  const listedSource = Array.isArray(inner.data)
    ? inner.data
    : Array.isArray(response?.data)
      ? response.data
      : null
  const listed = tracksFromItems(listedSource)

  let tracks
  const midi = [...midiTracks(task), ...midiTracks(inner)]
  if (listed.some(hasLyrics)) tracks = listed.filter((t) => hasLyrics(t) || t.downloadUrl || t.streamUrl)
  else if (midi.length) tracks = midi
  else if (videoTracks(inner).length) tracks = videoTracks(inner)
  else if (stemTracks(inner).length) tracks = stemTracks(inner)
  else if (candidates.length) tracks = candidates
  else {
    const seen = new Set()
    tracks = stemKeyTracks(inner, seen)
    for (const key of ['videoUrl', 'video_url']) {
      const url = inner[key]
      if (typeof url === 'string' && url.startsWith('http') && !seen.has(url)) {
        seen.add(url)
        tracks.push({ id: key, title: '音乐视频', downloadUrl: url, streamUrl: url })
      }
    }
    if (!tracks.length)
      tracks = assetUrls(inner).map((url, i) => ({
        id: `asset-${i}`,
        title: url.includes('.mp4') ? '音乐视频' : str(mediaObjects[i]?.title),
        downloadUrl: url,
        streamUrl: url,
      }))
  }

  const audioUrls = tracks.map((t) => t.downloadUrl).filter(Boolean)
  const imageUrl =
    firstText(mediaObjects[0], ['image_url', 'imageUrl']) ||
    firstText(Array.isArray(listedSource) ? listedSource[0] : null, ['image_url', 'imageUrl']) ||
    undefined
  const errorMessage = firstText(task, ['errorMessage', 'error_message']) || str(root.msg) || undefined
  const errorCode = firstPresent(task, ['errorCode', 'error_code']) ?? root.code
  const isFailed =
    FAILED_STATUSES.has(status) ||
    status === '2' ||
    status === '3' ||
    status.endsWith('FAILED') ||
    status.endsWith('ERROR')
  const hasResult = audioUrls.length > 0 || tracks.some(hasLyrics) || tracks.some((t) => t.midiData)
  const isDone = hasResult || status === 'SUCCESS' || status === '1' || isFailed
  let progress = Number(firstPresent(task, ['progress']) ?? root.progress)
  if (firstPresent(task, ['progress']) === undefined && root.progress === undefined) progress = NaN
  if (!Number.isFinite(progress)) {
    if (hasResult || status === 'SUCCESS' || status === '1') progress = 100
    else if (status === 'FIRST_SUCCESS') progress = 70
    else if (status === 'TEXT_SUCCESS') progress = 35
    else progress = 0
  }
  progress = Math.min(100, Math.max(0, progress))
  return { status, progress, audioUrls, tracks, imageUrl, errorMessage, errorCode, isDone, isFailed }
}

export function callbackBase() {
  let stored = ''
  try {
    stored = (localStorage.getItem('suno_callback_url') || '').trim()
  } catch {
    stored = ''
  }
  return stored || SUNO_CALLBACK_BASE
}

function callbackUrlFor(taskId) {
  const id = encodeURIComponent(taskId)
  const base = callbackBase()
  try {
    const u = new URL(base)
    u.search = ''
    u.hash = ''
    u.pathname = u.pathname.replace(/\/$/, '')
    return `${u.toString().replace(/\/$/, '')}/${id}`
  } catch {
    return `${SUNO_CALLBACK_BASE}/${id}`
  }
}

const emptyCallback = (taskId) => ({
  taskId,
  ready: false,
  failed: false,
  unavailable: false,
  callbackType: '',
  statusCode: 0,
  message: '',
  audioUrls: [],
  tracks: [],
  imageUrl: undefined,
})

export async function queryCallbackRelay(taskId) {
  let res
  try {
    res = await relayFetch(callbackUrlFor(taskId), { method: 'GET', headers: { Accept: 'application/json' } })
  } catch (e) {
    return { ...emptyCallback(''), unavailable: true, message: e?.message || '回调查询网络失败' }
  }
  let json = {}
  try {
    json = (await res.json()) ?? {}
  } catch {
    json = {}
  }
  const code = Number(json.code ?? res.status)
  if (!res.ok || (code !== 200 && code !== 0))
    return {
      ...emptyCallback(taskId),
      unavailable: true,
      statusCode: Number.isFinite(code) ? code : res.status,
      message: json.message || `回调查询失败 HTTP ${res.status}`,
    }
  const data = isObject(json.data) ? json.data : {}
  let tracks = Array.isArray(data.tracks) ? tracksFromItems(data.tracks) : []
  if (!tracks.length) tracks = stemTracks(data)
  if (!tracks.length) tracks = videoTracks(data)
  if (!tracks.length) tracks = midiTracks(data)
  if (!tracks.length && Array.isArray(data.audio_urls))
    tracks = data.audio_urls
      .filter((u) => typeof u === 'string' && u !== '')
      .map((u, i) => ({ id: `track-${i}`, title: '', downloadUrl: u, streamUrl: u }))
  return {
    taskId: data.task_id || taskId,
    ready: Boolean(data.ready),
    failed: Boolean(data.failed),
    unavailable: Boolean(data.unavailable),
    callbackType: data.callbackType || '',
    statusCode: Number(data.status_code) || 0,
    message: data.message || json.message || '',
    audioUrls: tracks.map((t) => t.downloadUrl).filter(Boolean),
    tracks,
    imageUrl: data.image_url || tracks[0]?.imageUrl,
  }
}

export function sunoStatusPhase(status, elapsedMs) {
  const s = Math.floor(Math.max(0, elapsedMs) / 1000)
  if (status === 'PENDING')
    return {
      label: '排队处理中',
      hint: '任务已进入 Suno 队列，即将开始生成…',
      progress: Math.min(18, 8 + Math.floor(s / 3)),
    }
  if (status === 'TEXT_SUCCESS')
    return { label: '生成歌词中', hint: '歌词/文本已完成，正在合成音频轨道…', progress: 42 }
  if (status === 'FIRST_SUCCESS')
    return { label: '生成音频中', hint: '第一轨已完成，正在渲染第二轨…', progress: 78 }
  return {
    label: s < 5 ? '已提交' : '处理中',
    hint: s < 30 ? 'AI 正在创作，请稍候…' : `已等待 ${s} 秒，通常 30 秒 ~ 3 分钟完成`,
    progress: Math.min(32, 12 + Math.floor(s / 4)),
  }
}

const refusal = (message, extra = {}) => ({
  ok: false,
  detail: classifySunoError({ message, code: 400, ...extra }),
})

export async function validateSeparationSource(taskId, audioId, options = {}) {
  const task = String(taskId ?? '').trim()
  const audio = String(audioId ?? '').trim()
  if (!isSunoTaskId(task)) return refusal('taskId 格式无效')
  if (!isSunoTrackId(audio))
    return refusal('audioId 必须是官方回调 id 字段（UUID 格式），不能填 task_id 或 legacy 占位符')
  if (options.sourceLabel && !SEPARATION_SOURCE_LABELS.has(options.sourceLabel))
    return refusal(`原任务类型「${options.sourceLabel}」不支持作为人声分离来源`)
  try {
    const relay = await queryCallbackRelay(task)
    if (relay.tracks.some((t) => t.id === audio)) return { ok: true }
    if (options.api) {
      const detail = parseSunoTaskDetail(await options.api.getTaskDetail(task, '生成音乐'))
      if (detail.tracks.some((t) => t.id === audio)) return { ok: true }
    }
    return { ok: false, detail: classifySunoError({ message: 'Record does not exist' }) }
  } catch (e) {
    return { ok: false, detail: sunoErrorFromException(e) }
  }
}

export async function validateMidiSource(taskId, audioId, options = {}) {
  const task = String(taskId ?? '').trim()
  const audio = String(audioId ?? '').trim()
  if (!isSunoTaskId(task))
    return refusal('MIDI 的 taskId 必须是「多轨分离」返回的任务 ID，不是原曲生成任务 ID')
  if (audio && !isSunoTrackId(audio))
    return refusal('MIDI 的 audioId 可选；若填写须为多轨分离 originData[].id（UUID）')
  if (options.sourceLabel && options.sourceLabel !== '多轨分离')
    return refusal(
      `「${options.sourceLabel}」不能直接导出 MIDI。请先用「人声分离 → 多轨分轨(split_stem)」处理原曲，再用分离任务 ID 提交 MIDI。`,
    )
  try {
    if (options.api) {
      const d = parseSunoTaskDetail(await options.api.getTaskDetail(task, '多轨分离'))
      if (d.isFailed)
        return {
          ok: false,
          detail: classifySunoError({
            message: d.errorMessage || '多轨分离任务失败，无法导出 MIDI',
            code: d.errorCode,
            status: d.status,
          }),
        }
      if (audio && d.tracks.length && !d.tracks.some((t) => t.id === audio))
        return refusal('audioId 不在该多轨分离任务的 originData 中，请从右侧选中某一分轨后再填充')
      return { ok: true }
    }
    const relay = await queryCallbackRelay(task)
    if (relay.failed)
      return {
        ok: false,
        detail: classifySunoError({ message: relay.message || '多轨分离回调失败', code: relay.statusCode }),
      }
    if (audio && relay.tracks.length && !relay.tracks.some((t) => t.id === audio))
      return refusal('audioId 与多轨分离回调结果不匹配')
    if (relay.tracks.length || relay.ready) return { ok: true }
    return refusal('未找到可用的多轨分离结果。请确认 taskId 来自已完成的 split_stem 任务。')
  } catch (e) {
    return { ok: false, detail: sunoErrorFromException(e) }
  }
}
