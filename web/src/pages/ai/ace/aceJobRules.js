// What a job request carries and how a job and its history read on screen.
export const MAX_REFERENCE_BYTES = 200 * 1024 * 1024
export const KEEP_VOCAL_MIN_STRENGTH = 0.85

const positive = (v) => {
  const n = Number(v)
  return Number.isFinite(n) && n > 0 ? n : 0
}

export function generateBody(form, source = {}) {
  const cover = form.mode === 'cover'
  const bpm = positive(cover ? form.coverBpm : form.createBpm)
  const duration = positive(cover ? form.coverDuration : form.createDuration)
  const strength = Number(form.coverStrength)
  const keepVocal = cover && form.coverStyle === 'keep-vocal'
  return {
    caption: String((cover ? form.coverCaption : form.createCaption) ?? '').trim(),
    lyrics: String((cover ? form.coverLyrics : form.createLyrics) ?? ''),
    bpm: bpm > 0 ? Math.round(bpm) : 0,
    duration: duration > 0 ? duration : cover ? 0 : 30,
    language: 'zh',
    thinking: cover ? false : !!form.thinking,
    taskType: cover ? 'cover' : 'text2music',
    // Keeping the vocal only works close to the original.
    coverStrength: cover ? (keepVocal ? Math.max(KEEP_VOCAL_MIN_STRENGTH, strength) : strength) : 0,
    keepVocal,
    instrumental: cover ? form.coverStyle === 'inst' : !!form.instrumental,
    srcAudioName: cover ? String(source.name ?? '') : '',
    srcAudioId: cover ? String(source.id ?? '') : '',
  }
}

// Why a job cannot start yet, or '' when it can.
export function generateRefusal(form, sourceId) {
  if (form.mode === 'train') return '风格训练需要 GPU 工人，当前先用出曲和翻唱'
  const caption = form.mode === 'cover' ? form.coverCaption : form.createCaption
  if (!String(caption ?? '').trim()) return '先写曲风描述'
  if (form.mode === 'cover' && !sourceId) return '请先选择原曲并点击上传'
  return ''
}

export function phaseText(progress) {
  const phase = progress?.phase
  const percent = Number(progress?.percent) || 0
  if (phase === 'failed') return '出曲失败'
  if (phase === 'done') return '成片已就绪'
  if (phase === 'generating' || percent >= 30) return '正在出曲'
  if (phase === 'init' && percent >= 18) return '正在构思结构'
  if (phase === 'init') return '正在理解曲风'
  if (phase === 'queued') return '正在排队'
  return '正在出曲'
}

export function elapsedText(ms) {
  const total = Math.max(0, Math.floor(Number(ms) / 1000) || 0)
  const m = Math.floor(total / 60)
  const s = total % 60
  return m > 0 ? `已用 ${m} 分 ${s} 秒` : `已用 ${s} 秒`
}

export function historyCaption(item) {
  const chars = Array.from(String(item?.caption ?? ''))
  if (chars.length === 0) return '未命名'
  return chars.length > 28 ? `${chars.slice(0, 28).join('')}…` : chars.join('')
}

export function historyMeta(item) {
  const kind = item?.taskType === 'cover' ? '翻唱' : '原创'
  return `${kind} · ${item?.createdAt || item?.jobId || ''}`
}

export function historyStatus(status) {
  if (status === 'completed') return '已完成'
  if (status === 'failed') return '失败'
  if (status === 'processing' || status === 'queued') return '进行中'
  return String(status ?? '')
}

// The job whose audio the page shows: the newest with audio, else the last.
export function latestAudioJob(state) {
  const item = (state?.history ?? []).find((h) => h?.hasAudio)
  return { item, jobId: item?.jobId || state?.jobId || '' }
}
