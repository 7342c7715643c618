// The export's recorder where the web view cannot record media: every frame
// is drawn at its own time (1/30 s apart, not by the clock, so nothing is
// dropped and the export may run faster than the song), encoded as JPEG and
// written into a Matroska stream in pieces.
import { concatBytes, createMatroskaStream } from './matroskaWriter.js'

export const EXPORT_FPS = 30
// Pieces sent to the native side at once; the bridge carries them raw.
export const WRITE_CHUNK = 1 << 20
// Pictures being encoded while the next ones are drawn.
const ENCODE_AHEAD = 3

export function canRecordWebm() {
  const R = globalThis.MediaRecorder
  if (!R || typeof HTMLCanvasElement === 'undefined') return false
  if (typeof HTMLCanvasElement.prototype.captureStream !== 'function') return false
  return R.isTypeSupported?.('video/webm;codecs=vp8,opus') || R.isTypeSupported?.('video/webm')
}

export function encodeCanvasJpeg(canvas, quality = 0.88) {
  return new Promise((resolve, reject) => {
    if (typeof canvas.toBlob === 'function') {
      canvas.toBlob(
        (blob) => {
          if (!blob) return reject(new Error('录制失败'))
          blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject)
        },
        'image/jpeg',
        quality,
      )
      return
    }
    const url = canvas.toDataURL('image/jpeg', quality)
    const raw = atob(url.slice(url.indexOf(',') + 1))
    resolve(Uint8Array.from(raw, (c) => c.charCodeAt(0)))
  })
}

// Sends bytes in pieces of at most `size`, each awaited before the next.
export function chunkedWriter(write, size = WRITE_CHUNK) {
  let pending = []
  let held = 0
  async function flush() {
    if (!held) return
    const all = concatBytes(pending)
    pending = []
    held = 0
    for (let pos = 0; pos < all.length; pos += size) await write(all.subarray(pos, pos + size))
  }
  return {
    async push(bytes) {
      pending.push(bytes)
      held += bytes.length
      if (held >= size) await flush()
    },
    flush,
  }
}

// draw(t) paints the frame of time t; encode() answers a promise of its JPEG
// bytes, taken when called; write(bytes) appends to the recording.
export async function recordFrames({
  duration,
  width,
  height,
  draw,
  encode,
  write,
  onProgress,
  fps = EXPORT_FPS,
}) {
  const total = Math.max(1, Math.ceil(duration * fps))
  const stream = createMatroskaStream({ width, height, fps, durationSeconds: total / fps })
  const out = chunkedWriter(write)
  await out.push(stream.header())
  const inFlight = []
  const settle = async () => {
    const cluster = stream.frame(await inFlight.shift())
    if (cluster) await out.push(cluster)
  }
  try {
    for (let i = 0; i < total; i++) {
      draw(i / fps)
      inFlight.push(encode())
      if (inFlight.length >= ENCODE_AHEAD) await settle()
      onProgress?.((i + 1) / total, i / fps)
    }
    while (inFlight.length) await settle()
  } catch (e) {
    // Pictures still being encoded are of no use now; their failures are not news.
    for (const p of inFlight) p.catch(() => {})
    throw e
  }
  const last = stream.finish()
  if (last) await out.push(last)
  await out.flush()
  return total
}
