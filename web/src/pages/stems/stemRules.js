// The separation page's rules about stems: roles, labels, transcription
// kinds, the default selection, and the paths and names it writes.

export const ROLE_LABELS = {
  vocals: '人声',
  drums: '鼓组',
  bass: '贝斯',
  guitar: '吉他',
  piano: '钢琴',
  other: '其他',
}
const ROLE_KINDS = {
  vocals: 'vocal',
  drums: null,
  bass: 'bass',
  guitar: 'lead',
  piano: 'chords',
  other: 'lead',
}

const IMPORT_ROLES = [
  ['vocals', ['vocal', 'voice', 'sing', '人声', '歌声', '主唱']],
  ['drums', ['drum', 'kick', 'perc', '鼓组', '鼓点']],
  ['bass', ['bass', '贝斯', '低音']],
  ['guitar', ['guitar', '吉他']],
  ['piano', ['piano', 'keys', '钢琴', '键盘']],
  [
    'other',
    ['other', 'rest', 'accomp', 'instrum', 'novocal', 'no_vocal', 'no-vocal', '伴奏', '其他', 'backing'],
  ],
]
const LABEL_KINDS = [
  [null, ['drum', 'kick', 'perc', '鼓']],
  ['bass', ['bass', '贝斯', '低音']],
  ['vocal', ['vocal', 'voice', '人声', '唱']],
  ['chords', ['piano', '钢琴', 'chord', '和弦', 'keys']],
]

function firstMatch(table, text, fallback) {
  const s = String(text ?? '').toLowerCase()
  for (const [value, words] of table) if (words.some((w) => s.includes(w))) return value
  return fallback
}

// "no_vocals" names the accompaniment: it must not be taken for the vocals
// by the "vocal" in it.
const NO_VOCALS = /no[_-]?vocal/

export const roleFromLabel = (label) =>
  NO_VOCALS.test(String(label ?? '').toLowerCase()) ? 'other' : firstMatch(IMPORT_ROLES, label, null)

// The transcription kind of a stem, or null for a stem without pitch.
export function kindForStem(stem) {
  if (stem?.role && stem.role in ROLE_KINDS) return ROLE_KINDS[stem.role]
  return firstMatch(LABEL_KINDS, stem?.label, 'lead')
}

export const isTranscribable = (stem) => kindForStem(stem) !== null

export function fileName(path) {
  const s = String(path ?? '')
  return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1)
}

export function withoutExtension(name) {
  const i = name.lastIndexOf('.')
  return i > 0 ? name.slice(0, i) : name
}

export function folderOf(path) {
  const s = String(path ?? '')
  const i = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'))
  return i < 0 ? s : s.slice(0, i)
}

// The n-th candidate name of an automatic save: "x-stems.mid", then
// "x-stems-2.mid", "x-stems-3.mid", …
export function numberedName(name, n) {
  return n <= 1 ? name : String(name).replace(/(\.mid)?$/i, (ext) => `-${n}${ext}`)
}

export function joinPath(folder, name) {
  const dir = String(folder ?? '').replace(/[\\/]+$/, '')
  return `${dir}${dir.includes('\\') ? '\\' : '/'}${name}`
}

export function stemsFromRun(stems) {
  return (stems ?? []).map((s) => ({
    id: `d-${s.name}-${s.path}`,
    path: s.path,
    label: ROLE_LABELS[s.name] ?? s.name,
    role: s.name,
  }))
}

export function stemsFromFiles(paths) {
  return (paths ?? []).map((path, index) => {
    const label = withoutExtension(fileName(path)) || `轨 ${index + 1}`
    return { id: `i${index}-${label}-${path.length}`, path, label, role: roleFromLabel(label) }
  })
}

export function defaultSelection(stems) {
  return (stems.find((s) => s.role === 'vocals') ?? stems.find(isTranscribable) ?? stems[0])?.id ?? null
}

// After an import, analysis and the player work on the bass stem by choice.
export function importInputStem(stems) {
  return stems.find((s) => s.role === 'bass') ?? stems.find(isTranscribable) ?? stems[0] ?? null
}

export function modelLabel(source, model) {
  if (source === 'import') return '本地导入'
  if (model === 'htdemucs') return '4轨 htdemucs'
  if (model === 'htdemucs_6s') return '6轨 htdemucs_6s'
  return model || '本机'
}

// Notes from the transcription as the page keeps them.
export function cleanGeneratedNotes(notes) {
  const out = []
  for (const n of notes ?? []) {
    const p = Number(n.pitch)
    const pitch = Number.isNaN(p) ? 0 : Math.min(127, Math.max(0, Math.round(p)))
    const start = Number(n.start)
    let end = Number(n.end)
    if (!(end > start)) end = start + 0.08
    const velocity = n.velocity === undefined || n.velocity === null ? 80 : n.velocity
    if (pitch < 21 || !(end > start)) continue
    out.push({ pitch, start, end, velocity })
  }
  return out
}

// The score with this track replaced by name or appended.
export function withTrack(score, track) {
  if (!score) return { state: 'complete', instruments: [track] }
  const i = score.instruments.findIndex((t) => t.name === track.name)
  const instruments =
    i >= 0 ? score.instruments.map((t, k) => (k === i ? track : t)) : [...score.instruments, track]
  return { ...score, instruments }
}

export function exportName(base, trackCount, midiFileName) {
  const name = midiFileName(`${base || 'stem'}-stems`)
  return trackCount > 1 ? name.replace(/\.mid$/i, `-${trackCount}t.mid`) : name
}
