// Turns what the upload page holds (form entries, tag readings, the genre
// catalogue) into the objects the music and contract commands receive, and
// formats the few labels the forms show. Pure: no state, no commands.

export const VERSION_PRESETS = [
  { key: 'original mix', label: 'Original Mix' },
  { key: 'extended mix', label: 'Extended Mix' },
  { key: 'radio edit', label: 'Radio Edit' },
  { key: 'club mix', label: 'Club Mix' },
  { key: 'remix', label: 'Remix' },
  { key: 'live', label: 'Live' },
  { key: 'instrumental', label: 'Instrumental' },
  { key: 'acapella', label: 'Acapella' },
  { key: 'other', label: '其他' },
]

const ISRC_EXAMPLE = 'CNA012400001'

function text(value) {
  return value === undefined || value === null ? '' : String(value)
}

function trim(value) {
  return text(value).trim()
}

// Today as year-month-day in UTC, the way contracts and ISRC dates carry it.
export function todayUtc(now = new Date()) {
  return now.toISOString().slice(0, 10)
}

function fourDigitYear(value) {
  const y = trim(value)
  return /^\d{4}$/.test(y) ? y : ''
}

// --- genres ---------------------------------------------------------------

function parentOf(genre) {
  const p = Number(genre?.parent_id)
  return Number.isFinite(p) && p > 0 ? p : 0
}

function leaf(genre, label) {
  return { id: Number(genre.id), name: text(genre.name), label }
}

export function genreOptions(genres) {
  const list = Array.isArray(genres) ? genres.filter((g) => g && typeof g === 'object') : []
  const collator = new Intl.Collator('zh')
  const order = (g) => {
    const n = Number(g.sort_order)
    return Number.isFinite(n) ? n : 0
  }
  const sorted = [...list].sort((a, b) => order(a) - order(b) || collator.compare(text(a.name), text(b.name)))
  const indexed = new Set(sorted.filter((g) => Number(g.id) > 0).map((g) => Number(g.id)))
  const emitted = new Set()
  const tree = []
  for (const top of sorted) {
    if (parentOf(top) !== 0) continue
    emitted.add(top)
    const id = Number(top.id)
    const children = indexed.has(id) ? sorted.filter((g) => parentOf(g) === id && g !== top) : []
    if (children.length === 0) {
      tree.push({ type: 'option', key: `o-${id}`, option: leaf(top, text(top.name)) })
      continue
    }
    for (const c of children) emitted.add(c)
    tree.push({
      type: 'group',
      key: `g-${id}`,
      label: text(top.name),
      options: [
        leaf(top, `${text(top.name)}（主分类）`),
        ...children.map((c) => leaf(c, `↳ ${text(c.name)}`)),
      ],
    })
  }
  for (const g of sorted) {
    if (!emitted.has(g))
      tree.push({ type: 'option', key: `o-${Number(g.id)}`, option: leaf(g, `↳ ${text(g.name)}`) })
  }
  return tree
}

export function genreName(genres, id) {
  const wanted = trim(id)
  if (wanted === '' || !Array.isArray(genres)) return ''
  const found = genres.find((g) => String(g?.id) === wanted)
  return found ? text(found.name) : ''
}

// --- tags -----------------------------------------------------------------

const META_TO_ID3 = [
  ['title', 'title'],
  ['artist', 'artist'],
  ['album_artist', 'albumArtist'],
  ['album', 'album'],
  ['year', 'year'],
  ['genre', 'genre'],
  ['label', 'label'],
  ['bpm', 'bpm'],
  ['key', 'key'],
  ['isrc', 'isrc'],
  ['comment', 'comment'],
  ['track_number', 'trackNumber'],
]

const ID3_FIELDS = [
  ['title', 'id3_title'],
  ['artist', 'id3_artist'],
  ['albumArtist', 'id3_album_artist'],
  ['album', 'id3_album'],
  ['year', 'id3_year'],
  ['genre', 'id3_genre'],
  ['label', 'id3_label'],
  ['bpm', 'id3_bpm'],
  ['key', 'id3_key'],
  ['isrc', 'id3_isrc'],
  ['comment', 'id3_comment'],
  ['trackNumber', 'id3_track_number'],
]

function keepNonEmpty(source, pairs) {
  const out = {}
  if (!source || typeof source !== 'object') return out
  for (const [from, to] of pairs) {
    const v = trim(source[from])
    if (v !== '') out[to] = v
  }
  return out
}

export function id3FromMeta(meta) {
  return keepNonEmpty(meta, META_TO_ID3)
}

export function id3Fields(id3) {
  return keepNonEmpty(id3, ID3_FIELDS)
}

// --- titles and labels ----------------------------------------------------

export function versionTitle(preset, custom) {
  const key = trim(preset) || 'original mix'
  if (key === 'other') return trim(custom) || 'Original Mix'
  const found = VERSION_PRESETS.find((p) => p.key === key)
  return found ? found.label : key
}

export function splitArtistTitle(value) {
  const t = trim(value)
  const m = /^(.+?)\s*[-–—|]\s*(.+)$/su.exec(t)
  if (m && m[1].trim() && m[2].trim()) return { artist: m[1].trim(), title: m[2].trim() }
  return { artist: '', title: t }
}

// A trailing "(...)", "[...]", "（...）" or "【...】" holds the version.
const VERSION_SUFFIX =
  /^(.*?)(?:\(([^()[\]（）【】]*)\)|\[([^()[\]（）【】]*)\]|（([^()[\]（）【】]*)）|【([^()[\]（）【】]*)】)\s*$/su

export function splitVersionSuffix(title) {
  const t = trim(title)
  const m = VERSION_SUFFIX.exec(t)
  if (!m) return { title: t, versionPreset: '', versionCustom: '' }
  const inner = (m[2] ?? m[3] ?? m[4] ?? m[5] ?? '').trim()
  const wanted = inner.toLowerCase()
  const preset =
    VERSION_PRESETS.find((p) => p.key === wanted) ??
    VERSION_PRESETS.find((p) => p.label.toLowerCase() === wanted)
  return preset
    ? { title: m[1].trim(), versionPreset: preset.key, versionCustom: '' }
    : { title: m[1].trim(), versionPreset: 'other', versionCustom: inner }
}

export function trackTypeLabel(type) {
  const t = trim(type) || 'original'
  if (t === 'exclusive') return '独家'
  if (t === 'ep') return 'EP'
  return '原创'
}

export function requiredFieldsHint(type) {
  return trim(type) === 'ep'
    ? '必填项：Artist、Title、发行年份、流派、正式价格'
    : '必填项：Artist、Title、发行年份、流派、正式价格、分轨 ZIP'
}

export function displayTitle(artist, title, preset, custom) {
  const a = trim(artist)
  const t = trim(title)
  const base = a && t ? `${a} - ${t}` : a || t
  return base ? `${base} (${versionTitle(preset, custom)})` : ''
}

export function formatDuration(seconds) {
  const n = Number(seconds)
  const s = Number.isFinite(n) && n > 0 ? Math.round(n) : 0
  if (s === 0) return '—'
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  const pad = (v) => String(v).padStart(2, '0')
  return h > 0 ? `${h}:${pad(m)}:${pad(s % 60)}` : `${m}:${pad(s % 60)}`
}

// --- track forms ----------------------------------------------------------

export function defaultTrackFields(multiTrack) {
  return {
    artist: '',
    title: '',
    versionPreset: 'original mix',
    versionCustom: '',
    album: '',
    label: '',
    year: '',
    isrc: '',
    isrcMode: 'none',
    genreId: '',
    price: '0',
    trackType: multiTrack ? 'ep' : 'original',
    externalReleased: 'no',
    externalUrl: '',
    saleType: 'immediate',
    preorderPrice: '',
    preorderStart: '',
    preorderEnd: '',
    description: '',
  }
}

export function baseName(fileName) {
  return text(fileName).replace(/\.[^.]*$/, '')
}

export function trackFieldsFromMeta(multiTrack, meta, fileName) {
  const fields = defaultTrackFields(multiTrack)
  let artist = trim(meta?.artist)
  let title = trim(meta?.title) || trim(baseName(fileName))
  if (!artist && title.includes(' - ')) ({ artist, title } = splitArtistTitle(title))
  const version = splitVersionSuffix(title)
  if (version.title) title = version.title
  if (version.versionPreset) {
    fields.versionPreset = version.versionPreset
    fields.versionCustom = version.versionCustom
  }
  fields.artist = artist
  fields.title = title
  fields.album = trim(meta?.album)
  fields.label = trim(meta?.label)
  fields.year = fourDigitYear(text(meta?.year).trim().slice(0, 4)) || String(new Date().getFullYear())
  fields.isrc = text(meta?.isrc).toUpperCase()
  return fields
}

// --- contracts ------------------------------------------------------------

const ISRC_MODE_LABELS = { apply: '申请本站分配ISRC', register: '注册已填写ISRC' }

export function contractWork(entries) {
  const e = entries ?? {}
  const artist = trim(e.artist)
  const year = fourDigitYear(e.year)
  const completion = year ? `${year}-01-01` : ''
  const today = todayUtc()
  const name = text(e.fileName)
  const dot = name.lastIndexOf('.')
  return {
    title: trim(e.title),
    artist,
    composer: artist,
    lyricist: artist,
    arranger: '',
    performer: artist,
    duration: formatDuration(e.duration),
    completion_date: completion,
    first_publish_date: today,
    isrc: normalizeIsrc(e.isrc),
    isrc_mode: trim(e.isrcMode) || 'none',
    isrc_mode_label: ISRC_MODE_LABELS[trim(e.isrcMode)] ?? '暂不处理ISRC',
    track_type: trim(e.trackType) || 'original',
    track_type_label: trackTypeLabel(e.trackType),
    external_platform_released: e.externalReleased === 'yes' ? 'yes' : 'no',
    external_platform_url: trim(e.externalUrl),
    version_title: versionTitle(e.versionPreset, e.versionCustom),
    audio_format: dot >= 0 ? name.slice(dot + 1).toUpperCase() : '',
    copyright_proof_file: '',
    remark: '',
    create_date: completion || today,
    release_date: today,
  }
}

// The contract a release is signed under: the copyright agreement when the
// server generated one, else the first contract, else none (0).
export function releaseContractId(contracts) {
  const list = Array.isArray(contracts) ? contracts : []
  const agreement = list.find(
    (c) => c?.type === 'batch_copyright_agreement' || c?.type === 'copyright_agreement',
  )
  const chosen = agreement ?? list[0]
  return Number(chosen?.id) || 0
}

// --- original submissions -------------------------------------------------

function byteCountText(size) {
  const n = Number(size)
  return Number.isFinite(n) && n > 0 ? String(Math.round(n)) : '0'
}

export function originalSubmission(entries) {
  const e = entries ?? {}
  const f = e.fields ?? defaultTrackFields(false)
  const c = e.copyright ?? {}
  const trackType = trim(f.trackType) || 'original'
  const saleType = trim(f.saleType) || 'immediate'
  const preorder = saleType === 'preorder'
  const coverLocalPath = trim(e.coverLocalPath)
  const ep = trackType === 'ep'
  const company = c.copyrightType === 'company'
  const out = {
    temp_audio_path: text(e.tempAudioPath),
    original_filename: text(e.fileName),
    file_size: byteCountText(e.fileSize),
    title: trim(f.title),
    artist: trim(f.artist),
    version_title: versionTitle(f.versionPreset, f.versionCustom),
    album: trim(f.album),
    year: trim(f.year),
    genre_id: trim(f.genreId),
    track_type: trackType,
    sale_type: saleType,
    publish_type: preorder ? 'preorder' : trackType,
    external_platform_released: f.externalReleased === 'yes' ? 'yes' : 'no',
    external_platform_url: trim(f.externalUrl),
    price: trim(f.price) || '0',
    description: trim(f.description),
    copyright_type: text(c.copyrightType) || 'personal',
    copyright_owner: trim(c.copyrightOwner),
    copyright_statement: true,
    agree_partner_distribution: c.agreeDistribution ? '1' : '0',
    contract_id: text(e.contractId ?? 0),
    cover_local_path: coverLocalPath,
    cover_base64: coverLocalPath ? '' : text(e.coverBase64),
    stems_local_path: ep ? '' : trim(e.stemsPath),
    proof_local_paths: ep || !Array.isArray(e.proofPaths) ? [] : e.proofPaths.map(text),
    auth_local_path: company ? trim(e.authPath) : '',
    ...id3Fields(e.id3),
  }
  const optional = {
    label: trim(f.label) || trim(e.id3?.label),
    isrc: normalizeIsrc(f.isrc),
    copyright_contact: trim(c.copyrightEmail),
    copyright_phone: trim(c.copyrightPhone),
    copyright_start_date: trim(c.copyrightStartDate),
    copyright_end_date: trim(c.copyrightEndDate),
    copyright_note: trim(c.copyrightNote),
  }
  for (const [key, value] of Object.entries(optional)) {
    if (value === '') continue
    out[key] = value
    if (key === 'label') out.id3_label = value
  }
  Object.assign(out, e.extra ?? {})
  if (preorder) {
    out.preorder_price = trim(f.preorderPrice) || '0'
    if (trim(f.preorderStart)) out.preorder_start_date = trim(f.preorderStart)
    if (trim(f.preorderEnd)) out.preorder_end_date = trim(f.preorderEnd)
  }
  return out
}

// --- ISRC -----------------------------------------------------------------

export function normalizeIsrc(value) {
  return text(value)
    .replace(/[^A-Za-z0-9]/g, '')
    .toUpperCase()
}

export function checkIsrc(mode, isrc) {
  if (mode !== 'register') return
  const code = normalizeIsrc(isrc)
  if (code === '') throw new Error('你选择了“注册我填写的ISRC”，请先填写ISRC编码')
  if (!/^[A-Z]{2}[A-Z0-9]{3}\d{2}\d{5}$/.test(code)) {
    throw new Error(`ISRC编码格式错误，请填写12位编码（示例：${ISRC_EXAMPLE}）`)
  }
}

export function isrcApplication(entries) {
  const e = entries ?? {}
  checkIsrc(e.isrcMode, e.isrc)
  const register = e.isrcMode === 'register'
  const year = fourDigitYear(e.year)
  const seconds = Math.round(Number(e.duration))
  return {
    apply_reason: register ? '原创上传时提交自有ISRC注册' : '原创上传时申请本站分配ISRC',
    isrc_code: register ? normalizeIsrc(e.isrc) : '',
    recording_title: trim(e.title),
    version_title: versionTitle(e.versionPreset, e.versionCustom),
    main_artist: trim(e.artist),
    label_name: trim(e.album),
    release_date: year ? `${year}-01-01` : todayUtc(),
    p_rights_holder: trim(e.rightsHolder),
    duration_seconds: Number.isFinite(seconds) && seconds > 0 ? seconds : 0,
  }
}

// --- batch submissions ----------------------------------------------------

export function batchTrack(entries) {
  const e = entries ?? {}
  const id3 = e.id3 && typeof e.id3 === 'object' ? e.id3 : {}
  const hasId3 = Object.keys(id3).length > 0
  const label = trim(e.editedLabel) || trim(id3.label)
  const artwork = trim(e.artwork)
  const track = {
    title: e.title,
    genre_id: e.genreId,
    genre: e.genreId,
    genre_name: e.genreName,
    artist_name: e.artistName,
    album: e.album,
    year: e.year,
    price: e.price,
    tags: e.tags,
    description: e.description,
    duration: e.duration,
    audio_file: e.audioFile,
    temp_path: e.audioFile,
    original_filename: e.originalFilename,
    artwork: artwork || null,
    cover_path: artwork || null,
    bpm: e.bpm,
    file_size: e.fileSize,
    id3: hasId3 ? id3 : null,
    ...id3Fields(id3),
  }
  if (label) {
    track.label = label
    track.id3_label = label
  }
  track.processedData = e.processedData ?? {}
  track.publish_type = e.publishType
  track.preorder_price = e.preorderPrice
  track.preorder_start_date = e.preorderStart
  track.preorder_end_date = e.preorderEnd
  return track
}
