// One frame of the lyric video: a backdrop (the glow without a cover, the
// moving cover with one), the cover picture and the current line; where a
// storyboard picture plays, only the line, over black or over the footage.
import { drawCoverBackdrop } from './coverBackdrop.js'
import { drawGlowBackdrop, glowBackdropReader } from './glowShader.js'
import { drawLyricLine, lineWords } from './lyricLineDraw.js'
import { driveAt } from './songStructure.js'

export const EXPORT_WIDTH = 1280
export const EXPORT_HEIGHT = 720
// The export draws the glow at half size (see drawGlowBackdrop).
const EXPORT_GLOW_SCALE = 0.5
const QUIET_DRIVE = { amp: 0.28, low: 0.3, mid: 0.3, high: 0.22, hit: 0 }

export function frameDrive(features, t) {
  if (!features) return { drive: QUIET_DRIVE, travel: t * 0.08, hit: 0 }
  const drive = driveAt(features, t)
  return { drive, travel: drive.phase, hit: drive.hit }
}

// The largest 16:9 rectangle inside the host.
export function stageSize(hostWidth, hostHeight) {
  let width = hostWidth
  let height = (width * 9) / 16
  if (height > hostHeight) {
    height = hostHeight
    width = Math.min(hostWidth, (height * 16) / 9)
    height = (width * 9) / 16
  }
  return { width: Math.max(2, Math.floor(width)), height: Math.max(2, Math.floor(height)) }
}

// The cover square and where the line stands under it.
export function coverPlacement(w, h, hasLine) {
  const side = Math.min(0.46 * w, hasLine ? 0.46 * h : 0.62 * h)
  const top = hasLine ? Math.max(12, 0.08 * h) : (h - side) / 2
  return { x: (w - side) / 2, y: top, side, lineY: Math.min(0.84 * h, top + side + 0.1 * h) }
}

function drawCoverSquare(ctx, image, box) {
  const iw = image.naturalWidth || image.width || 1
  const ih = image.naturalHeight || image.height || 1
  const crop = Math.min(iw, ih)
  ctx.save()
  ctx.shadowColor = 'rgba(0,0,0,0.65)'
  ctx.shadowBlur = 36
  ctx.shadowOffsetY = 16
  ctx.drawImage(image, (iw - crop) / 2, (ih - crop) / 2, crop, crop, box.x, box.y, box.side, box.side)
  ctx.restore()
}

// options: { features, cover, line, pictureShown, exporting, nextTimes,
// direct }; nextTimes, the times of the frames the export draws next (each
// the very number that frame will be drawn at), lets their glow start early.
// With `direct`, a glow frame of the export is not drawn on the canvas but
// answered as its layers, for drawLayeredFrame to draw elsewhere:
// { backdrop: { width, height, read(view) }, line, t, hit, centreY }.
// Otherwise the frame is on the canvas and the answer is undefined.
export function drawLyricFrame(ctx, w, h, t, options) {
  const { line, cover, pictureShown, exporting } = options
  const { drive, travel, hit } = frameDrive(options.features, t)
  if (pictureShown) {
    if (exporting) {
      ctx.fillStyle = '#000'
      ctx.fillRect(0, 0, w, h)
    } else {
      ctx.clearRect(0, 0, w, h)
    }
    if (line) drawLyricLine(ctx, line, t, w, h, 0.76 * h, 0)
    return
  }
  if (cover) {
    drawCoverBackdrop(ctx, w, h, cover, drive, travel)
    const box = coverPlacement(w, h, !!line)
    drawCoverSquare(ctx, cover, box)
    if (line) drawLyricLine(ctx, line, t, w, h, box.lineY, hit)
    return
  }
  let ahead = null
  if (exporting && options.nextTimes?.length)
    ahead = options.nextTimes.map((at) => ({ t: at, ...frameDrive(options.features, at) }))
  if (exporting && options.direct) {
    const backdrop = glowBackdropReader(w, h, t, drive, travel, EXPORT_GLOW_SCALE, ahead)
    // The line as plain data: it is posted to a worker.
    if (backdrop)
      return { backdrop, line: line ? { words: lineWords(line) } : null, t, hit, centreY: 0.5 * h }
  }
  drawGlowBackdrop(ctx, w, h, t, drive, travel, exporting ? EXPORT_GLOW_SCALE : 1, ahead)
  if (line) drawLyricLine(ctx, line, t, w, h, 0.5 * h, hit)
  return undefined
}
