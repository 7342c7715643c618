// The backdrop with a cover: a blurred, moving copy of the cover smeared
// into a streak, lit in the centre and darkened at the edges. The web view's
// canvas has no `filter`, so the blur is done here on the pixels.

const BLUR_SIGMA = 14
const BLUR_PASSES = 3

// Box widths whose repeated passes approximate a Gaussian of this sigma.
export function boxRadii(sigma, passes = BLUR_PASSES) {
  const ideal = Math.sqrt((12 * sigma * sigma) / passes + 1)
  let lower = Math.floor(ideal)
  if (lower % 2 === 0) lower--
  const upper = lower + 2
  const m = Math.round(
    (12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) / (-4 * lower - 4),
  )
  return Array.from({ length: passes }, (_, i) => ((i < m ? lower : upper) - 1) / 2)
}

// One box pass along rows (step 4 per pixel) or columns, edges held.
function boxPass(src, dst, w, h, r, horizontal) {
  const lines = horizontal ? h : w
  const len = horizontal ? w : h
  const stride = horizontal ? 4 : w * 4
  const scale = 1 / (2 * r + 1)
  for (let line = 0; line < lines; line++) {
    const base = horizontal ? line * w * 4 : line * 4
    for (let c = 0; c < 4; c++) {
      const at = (i) => src[base + Math.min(len - 1, Math.max(0, i)) * stride + c]
      let sum = 0
      for (let i = -r; i <= r; i++) sum += at(i)
      for (let i = 0; i < len; i++) {
        dst[base + i * stride + c] = sum * scale
        sum += at(i + r + 1) - at(i - r)
      }
    }
  }
}

export function blurRgba(data, w, h, sigma = BLUR_SIGMA) {
  let a = Float32Array.from(data)
  let b = new Float32Array(a.length)
  for (const r of boxRadii(sigma)) {
    if (r <= 0) continue
    boxPass(a, b, w, h, r, true)
    boxPass(b, a, w, h, r, false)
  }
  for (let i = 0; i < data.length; i++) data[i] = a[i]
  b = a = null
  return data
}

let cached = { image: null, w: 0, h: 0, canvas: null }

// The cover scaled to cover the frame, enlarged 1.75 times, centred and
// blurred, at half the frame's size; kept for the same image and size.
function blurredCover(image, w, h) {
  const bw = Math.max(2, Math.floor(w / 2))
  const bh = Math.max(2, Math.floor(h / 2))
  if (cached.image === image && cached.w === bw && cached.h === bh) return cached.canvas
  const canvas = document.createElement('canvas')
  canvas.width = bw
  canvas.height = bh
  const ctx = canvas.getContext('2d', { willReadFrequently: true })
  const iw = image.naturalWidth || image.width || 1
  const ih = image.naturalHeight || image.height || 1
  const scale = Math.max(bw / iw, bh / ih) * 1.75
  const dw = iw * scale
  const dh = ih * scale
  ctx.drawImage(image, (bw - dw) / 2, (bh - dh) / 2, dw, dh)
  const pixels = ctx.getImageData(0, 0, bw, bh)
  blurRgba(pixels.data, bw, bh)
  ctx.putImageData(pixels, 0, 0)
  cached = { image, w: bw, h: bh, canvas }
  return canvas
}

export function drawCoverBackdrop(ctx, w, h, image, drive, travel) {
  ctx.fillStyle = '#050505'
  ctx.fillRect(0, 0, w, h)
  const blurred = blurredCover(image, w, h)
  const c = 0.45 * travel
  const spread = 0.18 + 0.42 * drive.amp + 0.28 * drive.high + 0.22 * drive.hit
  const zoom = 1 + 0.1 * drive.low + 0.06 * drive.hit
  ctx.save()
  ctx.translate(w / 2, h / 2)
  ctx.scale(zoom, zoom)
  ctx.translate(-w / 2, -h / 2)
  ctx.globalAlpha = 0.1 + 0.05 * drive.amp
  for (let k = 0; k < 16; k++) {
    const f = (k / 15 - 0.5) * spread
    ctx.drawImage(blurred, f * w * Math.cos(c), f * h * 0.72 * Math.sin(c), w, h)
  }
  ctx.restore()
  const m = Math.min(w, h)
  const light = ctx.createRadialGradient(w / 2, h / 2, 0.08 * m, w / 2, h / 2, 0.55 * m)
  light.addColorStop(0, `rgba(255,255,255,${0.04 + 0.08 * drive.low + 0.16 * drive.hit})`)
  light.addColorStop(1, 'rgba(255,255,255,0)')
  ctx.fillStyle = light
  ctx.fillRect(0, 0, w, h)
  ctx.fillStyle = 'rgba(0,0,0,0.28)'
  ctx.fillRect(0, 0, w, h)
  const vignette = ctx.createRadialGradient(w / 2, h / 2, 0.18 * m, w / 2, h / 2, 0.72 * Math.max(w, h))
  vignette.addColorStop(0, 'rgba(0,0,0,0)')
  vignette.addColorStop(1, 'rgba(0,0,0,0.72)')
  ctx.fillStyle = vignette
  ctx.fillRect(0, 0, w, h)
}
