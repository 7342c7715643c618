// The lyric line on the frame: its layout in rows and the word-by-word
// animation (each word pops in at its start, swells while sung).
import { isCjk } from './lyricLines.js'

// The CJK stack names the Noto CJK face too: Linux web views have neither
// of the first two faces, and a bare sans-serif may pick a face without
// the ideographs' bold weight.
export const LATIN_FONT = '"Bahnschrift", "Arial Black", "Segoe UI", sans-serif'
export const CJK_FONT = '"Microsoft YaHei", "PingFang SC", "Noto Sans CJK SC", sans-serif'

export function lyricFont(cjk, size) {
  return `${cjk ? 800 : 700} ${size}px ${cjk ? CJK_FONT : LATIN_FONT}`
}

export function lineWords(line) {
  const words = line?.words?.length
    ? line.words
    : [{ w: line?.text ?? '', start: line?.start, end: line?.end }]
  return words.map((w) => ({ ...w, w: String(w.w ?? '') }))
}

// measure(text, font) -> width. Answers the size, font, gap and rows
// [{ width, items: [{ word, index, x, width }] }] of a line on a w x h frame.
export function layoutLyricLine(words, w, h, measure) {
  const text = words.map((x) => x.w).join('')
  const cjk = isCjk(text)
  const maxRow = 0.88 * w
  let size = Math.min(h * (cjk ? 0.09 : 0.074), 0.062 * w)
  for (;;) {
    const font = lyricFont(cjk, size)
    const gap = cjk ? 0.04 * size : measure(' ', font)
    const rows = []
    let row = null
    words.forEach((word, index) => {
      const width = measure(word.w, font)
      if (row && row.width + gap + width > maxRow) row = null
      if (!row) {
        row = { width: 0, items: [] }
        rows.push(row)
      } else {
        row.width += gap
      }
      row.items.push({ word, index, x: row.width, width })
      row.width += width
    })
    const tooWide = rows.length > 2 || rows.some((r) => r.width > maxRow)
    if (!(size > 0.04 * h && tooWide)) return { size, font, gap, rows, cjk }
    size *= 0.9
  }
}

// Where the rows stand: the first row's centre and the row height.
export function rowPlacement(rowCount, size, h, centreY) {
  const rowHeight = 1.45 * size
  const blockHeight = rowCount * rowHeight
  const first = Math.min(
    Math.max(centreY - blockHeight / 2 + rowHeight / 2, rowHeight),
    h - blockHeight - 0.15 * rowHeight,
  )
  return { rowHeight, first }
}

// Scale, drop and tilt of a word R seconds after its start.
export function wordMotion(R, wordDuration, index, size, hit) {
  if (R < 0) return { pop: 0, scale: 0, drop: 0.72 * size, tilt: 0 }
  const s = Math.min(1, R / 0.28)
  const pop = 1 + 2.9 * (s - 1) ** 3 + 1.9 * (s - 1) ** 2
  const D = Math.max(0.08, wordDuration)
  const swell = R > 0.28 && R < D ? 1 + 0.08 * Math.sin(Math.PI * Math.min(1, Math.max(0, R / D))) : 1
  const drop = (1 - Math.min(1, Math.max(0, R) / 0.28)) * 0.72 * size
  const tilt = R < 0.3 ? 0.14 * Math.sin((1 - R / 0.3) * Math.PI) * (index % 2 === 0 ? -1 : 1) : 0
  return { pop, scale: pop * swell * (1 + 0.05 * hit), drop, tilt }
}

const canvasMeasure = (ctx) => (text, font) => {
  ctx.font = font
  return ctx.measureText(text).width
}

export function drawLyricLine(ctx, line, t, w, h, centreY, hit) {
  const words = lineWords(line)
  if (
    !words
      .map((x) => x.w)
      .join('')
      .trim()
  )
    return
  const layout = layoutLyricLine(words, w, h, canvasMeasure(ctx))
  const g = layout.size
  const { rowHeight, first } = rowPlacement(layout.rows.length, g, h, centreY)
  ctx.save()
  ctx.font = layout.font
  ctx.textAlign = 'center'
  ctx.textBaseline = 'middle'
  ctx.lineJoin = 'round'
  ctx.miterLimit = 2
  layout.rows.forEach((row, r) => {
    const rowX = (w - row.width) / 2
    const rowY = first + r * rowHeight
    for (const item of row.items) {
      const R = t - item.word.start
      const m = wordMotion(R, item.word.end - item.word.start, item.index, g, hit)
      if (m.pop <= 0.04) continue
      ctx.save()
      ctx.translate(rowX + item.x + item.width / 2, rowY + m.drop)
      ctx.rotate(m.tilt)
      ctx.scale(m.scale, m.scale)
      if (R < 0.2) {
        const G = 1 - R / 0.2
        ctx.save()
        ctx.globalAlpha = 0.45 * G
        ctx.lineWidth = g * (0.1 + 0.7 * (1 - G))
        ctx.strokeStyle = 'rgba(255,255,255,1)'
        ctx.strokeText(item.word.w, 0, 0.16 * g * G)
        ctx.restore()
      }
      ctx.lineWidth = Math.max(4, 0.16 * g)
      ctx.strokeStyle = 'rgba(0,0,0,0.92)'
      ctx.shadowColor = 'rgba(0,0,0,0.72)'
      ctx.shadowBlur = R >= 0.16 ? 0.16 * g : 0.55 * g
      ctx.strokeText(item.word.w, 0, 0)
      ctx.shadowColor = 'transparent'
      ctx.shadowBlur = 0
      ctx.fillStyle = '#ffffff'
      ctx.fillText(item.word.w, 0, 0)
      ctx.restore()
    }
  })
  ctx.restore()
}
