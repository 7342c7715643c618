// The rules of the lyric lines: which transcribed lines are real lyrics,
// which of them are shown, the current line, words spread over a line, the
// line commands and the two time texts.

const CJK = /[\u4e00-\u9fff]/
const WORD_PUNCTUATION = new Set([...'，。！？、；：,.!?'])
const HEADING = /^(english lyrics|lyrics|简体中文歌词|中文歌词|song lyrics)[.。!！\s]*$/i
const NOT_LYRICS =
  /^(zither(\s+harp)?|harp|guzheng|erhu|pipa|thanks for watching|thank you|please subscribe|subtitles?( by.*)?|blank[_ ]audio)$/is

export const isCjk = (text) => CJK.test(String(text ?? ''))

// Speech recognisers hallucinate loops of one or two words over music.
export function isRepetitiveNoise(text) {
  const tokens = String(text ?? '')
    .toLowerCase()
    .match(/[a-z']+/g)
  if (!tokens) return false
  const kinds = new Set(tokens).size
  return (tokens.length >= 6 && kinds === 1) || (tokens.length >= 12 && kinds <= 2)
}

export function isRealLyric(line) {
  const text = String(line?.text ?? '').trim()
  if (!text) return false
  if (isRepetitiveNoise(text)) return false
  return !HEADING.test(text) && !NOT_LYRICS.test(text)
}

const repeatKey = (text) =>
  String(text ?? '')
    .trim()
    .toLowerCase()
    .replace(/\s+/g, ' ')

// The shown lines as { line, index } (index into the whole list). A third or
// later consecutive repeat is hidden, not deleted.
export function visibleLines(lines) {
  const shown = []
  let lastKey = null
  let run = 0
  lines.forEach((line, index) => {
    if (!isRealLyric(line)) return
    const key = repeatKey(line.text)
    run = key === lastKey ? run + 1 : 1
    lastKey = key
    if (run <= 2) shown.push({ line, index })
  })
  return shown
}

export function currentLineAt(shown, t) {
  return shown.find(({ line }) => line.start <= t && t < line.end) ?? null
}

export function respreadWords(line, text) {
  line.text = text
  const parts = isCjk(text)
    ? [...text].filter((ch) => !/\s/.test(ch) && !WORD_PUNCTUATION.has(ch))
    : text.split(/\s+/).filter(Boolean)
  const start = Number(line.start) || 0
  const end = Math.max(Number(line.end) || 0, start + 0.05)
  const step = (end - start) / Math.max(1, parts.length)
  line.words = parts.map((w, i) => ({ w, start: start + i * step, end: start + (i + 1) * step }))
  return line
}

// A live line is kept unless the recogniser sent the same line twice.
export function shouldAppendLiveLine(lines, line) {
  if (!isRealLyric(line)) return false
  const last = lines[lines.length - 1]
  return !(last && last.text === line.text && Math.abs(last.start - line.start) < 0.05)
}

// Removes line i; answers the index to select next (-1 when none are left).
export function deleteLine(lines, i) {
  if (i < 0 || i >= lines.length) return -1
  lines.splice(i, 1)
  if (lines.length === 0) return -1
  return Math.min(i, lines.length - 1)
}

export function mergeWithNext(lines, i) {
  const a = lines[i]
  const b = lines[i + 1]
  if (!a || !b) return false
  a.text = `${a.text}${b.text}`
  a.end = Math.max(a.end, b.end)
  a.words = [...(a.words ?? []), ...(b.words ?? [])].sort((x, y) => x.start - y.start)
  lines.splice(i + 1, 1)
  return true
}

export function shortTime(t) {
  const whole = Math.max(0, Math.floor(Number(t) || 0))
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`
}

export function preciseTime(t) {
  const tenths = Math.max(0, Math.round((Number(t) || 0) * 10))
  const seconds = ((tenths % 600) / 10).toFixed(1).padStart(4, '0')
  return `${Math.floor(tenths / 600)}:${seconds}`
}

export const fileNameOf = (path) =>
  String(path ?? '')
    .split(/[\\/]/)
    .pop() ?? ''

export const withoutExtension = (name) => String(name).replace(/\.[^.]*$/, '')
