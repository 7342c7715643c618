// A frame of the lyric video drawn from its layers where the page did not
// draw it: the glow backdrop's pixels and the line (see drawLyricFrame's
// direct answer). The export's workers draw it beside encoding it.
import { drawLyricLine } from './lyricLineDraw.js'

// On a 2D context of w x h: the backdrop's pixels (`backdrop`, a canvas holding
// them bottom row first) stretched over the frame, the line over it.
export function drawLayeredFrame(ctx, w, h, backdrop, { line, t, hit, centreY }) {
  ctx.save()
  ctx.setTransform(1, 0, 0, -1, 0, h)
  ctx.drawImage(backdrop, 0, 0, w, h)
  ctx.restore()
  if (line) drawLyricLine(ctx, line, t, w, h, centreY, hit)
}
