// Encodes the export's frames as JPEG off the page's thread: a frame's
// pixels, or its layers (the glow backdrop's pixels and the line) drawn
// here, in; the picture out, and the pixels' buffer handed back for the next
// frame.
import { drawLayeredFrame } from './layeredFrame.js'

let frame = null
let backdrop = null

function canvasOf(canvas, width, height) {
  if (canvas && canvas.width === width && canvas.height === height) return canvas
  return new OffscreenCanvas(width, height)
}

function draw({ pixels, width, height, layers }) {
  frame = canvasOf(frame, width, height)
  const ctx = frame.getContext('2d')
  if (!layers) {
    ctx.putImageData(new ImageData(new Uint8ClampedArray(pixels), width, height), 0, 0)
    return
  }
  const { backdropWidth: bw, backdropHeight: bh } = layers
  backdrop = canvasOf(backdrop, bw, bh)
  backdrop.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(pixels), bw, bh), 0, 0)
  ctx.setTransform(1, 0, 0, 1, 0, 0)
  drawLayeredFrame(ctx, width, height, backdrop, layers)
}

// The picture goes back as the Blob itself: reading its bytes here would go
// through the page's thread all the same (a worker's loads are made there),
// and only when that thread next took its turn.
self.onmessage = async ({ data }) => {
  const { id, pixels, quality } = data
  try {
    draw(data)
    const blob = await frame.convertToBlob({ type: 'image/jpeg', quality })
    if (blob.type !== 'image/jpeg') throw new Error('no JPEG encoder')
    self.postMessage({ id, pixels, blob }, [pixels])
  } catch (e) {
    self.postMessage({ id, pixels, error: String(e?.message ?? e) }, [pixels])
  }
}
