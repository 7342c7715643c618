// The batch upload's files and what is built from them: the rows of the
// list, the works the contracts cover, the cover names and the submission.
import { fileNameOf, withoutExtension } from '../shared/files.js'
import { batchTrack, genreName, id3FromMeta } from '../uploadPayloads.js'

export const MAX_BATCH_FILES = 20

export function newBatchFile(path, settings, genres) {
  return {
    name: withoutExtension(fileNameOf(path)),
    path,
    size: 0,
    progress: 0,
    error: '',
    tempPath: '',
    coverPath: '',
    // The tag's picture could not be shown: it is no image the web view reads.
    coverBroken: false,
    meta: null,
    // The native reading of the file is done (tags, duration, size), and
    // what it found wrong with it as audio ('' when it is audio).
    checked: false,
    audioProblem: '',
    edited: {
      title: '',
      artist: '',
      album: '',
      label: '',
      year: '',
      description: '',
      tags: '',
      genreId: settings.genreId,
      genreName: genreName(genres, settings.genreId),
      price: settings.price,
    },
  }
}

// The list a choice of paths makes, and the notice that goes with it.
export function chooseBatchFiles(paths, settings, genres) {
  const list = Array.isArray(paths) ? paths : []
  if (list.length === 0) return { files: null, notice: '没有识别到音频，请拖入 MP3、WAV、FLAC 或 M4A' }
  const kept = list.slice(0, MAX_BATCH_FILES)
  return {
    files: kept.map((p) => newBatchFile(p, settings, genres)),
    notice:
      list.length > MAX_BATCH_FILES ? `一次最多 ${MAX_BATCH_FILES} 个，已保留前 ${MAX_BATCH_FILES} 个` : '',
  }
}

const trim = (v) => String(v ?? '').trim()

// The native side reads the audio's own properties for the duration: a
// file of an audio type whose content it cannot read as audio (a text file
// named .mp3) has none. Every type the batch takes is one it knows.
export const NOT_AUDIO = '不是可识别的音频（读不出时长），请移除后再继续'

// Fills the fields the creator has not touched from the tag reading.
export function adoptMeta(file, meta) {
  file.meta = meta
  file.checked = true
  file.audioProblem = Number(meta?.duration_secs) > 0 ? '' : NOT_AUDIO
  file.size = Number(meta?.file_size) || 0
  const e = file.edited
  if (!e.title) e.title = trim(meta?.title) || file.name
  for (const key of ['artist', 'album', 'label', 'year']) if (!e[key]) e[key] = trim(meta?.[key])
}

export function shownTitle(file) {
  return trim(file.edited.title) || trim(file.meta?.title) || file.name
}

export function shownArtist(file) {
  return trim(file.edited.artist) || trim(file.meta?.artist)
}

export function genreChip(file, settings, genres) {
  return file.edited.genreName || genreName(genres, settings.genreId) || trim(file.meta?.genre) || '未设置'
}

export function effectivePrice(file, settings) {
  const n = Number(trim(file.edited.price) || trim(settings.price))
  return Number.isFinite(n) ? n : 0
}

const negative = (value) => trim(value) !== '' && Number(trim(value)) < 0

// The chip of a price that cannot be sent: shown as an error, never like 免费.
export const PRICE_INVALID = '价格无效'

export function priceChip(file, settings) {
  if (negative(file.edited.price) || (!trim(file.edited.price) && negative(settings.price)))
    return PRICE_INVALID
  const p = effectivePrice(file, settings)
  return p > 0 ? `¥${p.toFixed(2)}` : '免费'
}

// Why the batch cannot go on as it is, as the text shown beside the button;
// '' when nothing is wrong. A negative price would be sent as it was typed
// while the list shows 免费: it is refused instead.
export function editRefusal(files, settings) {
  if (files.some((f) => !f.checked)) return '正在读取音频信息…'
  const bad = files.find((f) => f.audioProblem)
  if (bad) return `「${fileNameOf(bad.path)}」${bad.audioProblem}`
  if (negative(settings.price)) return '正式价格不能为负数'
  const cheap = files.find((f) => negative(f.edited.price))
  if (cheap) return `「${shownTitle(cheap)}」的价格不能为负数`
  if (settings.publishType === 'preorder' && negative(settings.preorderPrice)) return '预购折扣价不能为负数'
  return ''
}

export function canLeaveEdit(files, settings) {
  if (!trim(settings.genreId) || files.length === 0) return false
  if (editRefusal(files, settings)) return false
  return settings.publishType !== 'preorder' || Number(settings.preorderPrice) > 0
}

export function contractWorks(files) {
  return files.map((f) => ({ title: shownTitle(f), artist: shownArtist(f) }))
}

const COVER_EXTENSIONS = { 'image/png': 'png', 'image/gif': 'gif', 'image/webp': 'webp' }

export function coverUploadName(name, dataUrl) {
  const m = /^data:(.*?);base64,/s.exec(String(dataUrl ?? ''))
  const mime = m ? m[1] : 'image/jpeg'
  return `${name || 'cover'}_cover.${COVER_EXTENSIONS[mime] ?? 'jpg'}`
}

function integerOrNull(value) {
  const t = trim(value)
  const n = Number(t)
  return t !== '' && Number.isFinite(n) ? Math.trunc(n) : null
}

export function submissionTrack(file, settings, genres) {
  const meta = file.meta ?? {}
  const e = file.edited
  const genreId = trim(e.genreId) || trim(settings.genreId)
  return batchTrack({
    title: shownTitle(file),
    genreId: integerOrNull(genreId),
    genreName: e.genreName || genreName(genres, settings.genreId) || null,
    artistName: shownArtist(file),
    album: trim(e.album) || trim(meta.album),
    year: trim(e.year) || trim(meta.year) || null,
    price: effectivePrice(file, settings),
    tags: e.tags || '',
    description: e.description || '',
    duration: Number(meta.duration_secs) || 0,
    audioFile: file.tempPath,
    originalFilename: fileNameOf(file.path),
    artwork: file.coverPath || null,
    bpm: trim(meta.bpm) || null,
    fileSize: file.size || Number(meta.file_size) || null,
    id3: id3FromMeta(file.meta),
    publishType: settings.publishType || '',
    preorderPrice: settings.preorderPrice || '',
    preorderStart: settings.preorderStart || '',
    preorderEnd: settings.preorderEnd || '',
    editedLabel: trim(e.label),
  })
}

export function batchSubmission({ contractId, partnerSiteIds, files, settings, genres }) {
  return {
    contract_id: contractId,
    partner_site_ids: partnerSiteIds,
    tracks: files.map((f) => submissionTrack(f, settings, genres)),
  }
}
