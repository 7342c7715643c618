// The export's recorder where the web view cannot record media: every frame
// is drawn at its own time (1/30 s apart, not by the clock, so nothing is
// dropped and the export may run faster than the song), encoded as JPEG and
// written into a Matroska stream in pieces.
import { base64ToBytes } from '../../frame/base64.js'
import { concatBytes, createMatroskaStream, pieceSize } from './matroskaWriter.js'

export const EXPORT_FPS = 30
// Pieces sent to the native side at once; the bridge carries them raw.
export const WRITE_CHUNK = 4 << 20
// Pictures whose bytes may still be on their way while the next ones are
// drawn, where the encoder does not say how many it keeps busy.
const ENCODE_AHEAD = 3
// How often the loop lets the page's event loop run, and tells its
// progress: a turn after the page changed repaints it, which under software
// drawing cost 50-90 ms (two to four frames), so the shown progress moves
// once a second. (Waiting for a picture from an encoder's worker is a turn
// too; with nothing changed it repaints nothing.)
const YIELD_EVERY_MS = 1000

export function canRecordWebm() {
  const R = globalThis.MediaRecorder
  if (!R || typeof HTMLCanvasElement === 'undefined') return false
  if (typeof HTMLCanvasElement.prototype.captureStream !== 'function') return false
  return R.isTypeSupported?.('video/webm;codecs=vp8,opus') || R.isTypeSupported?.('video/webm')
}

// The data URL, not toBlob: this web view encodes a 1280x720 picture in
// about 5 ms either way, but a blob then takes a round trip through its blob
// store before its bytes can be read, which cost about 30 ms per frame.
export function encodeCanvasJpeg(canvas, quality = 0.88) {
  try {
    const url = canvas.toDataURL('image/jpeg', quality)
    if (!url.startsWith('data:image/jpeg')) return Promise.reject(new Error('录制失败'))
    return Promise.resolve(base64ToBytes(url.slice(url.indexOf(',') + 1)))
  } catch (e) {
    return Promise.reject(e)
  }
}

// Sends bytes in pieces of at most `size`, in order. One batch may be on
// its way while the caller goes on drawing; while it is, pushes hold their
// bytes, and only one that would hold more than `limit` waits for it. The
// answer to a write reaches the page only when its event loop runs, and each
// wait for one was a turn of its own (a repaint, 30-80 ms while exporting);
// the recorder's own turn, once a second, takes the answers in. A failed
// write fails the next push or the flush. Pieces that are Blobs (pictures
// whose bytes the page never read) go out joined into one Blob, whole.
export function chunkedWriter(write, size = WRITE_CHUNK, limit = 4 * size) {
  let pending = []
  let held = 0
  let sending = Promise.resolve()
  let busy = false
  let failure = null
  function send() {
    const blobs = pending.some((piece) => piece instanceof Blob)
    const all = blobs ? new Blob(pending) : concatBytes(pending)
    pending = []
    held = 0
    const before = sending
    const batch = before.then(async () => {
      if (blobs) return write(all)
      for (let pos = 0; pos < all.length; pos += size) await write(all.subarray(pos, pos + size))
    })
    sending = batch
    busy = true
    batch.then(
      () => {
        if (sending === batch) busy = false
      },
      // Reported by whoever pushes or waits next, not as an unhandled rejection.
      (e) => (failure = e),
    )
    return before
  }
  return {
    // bytes: one piece (bytes or a Blob), or a list of them sent one after another.
    async push(bytes) {
      if (failure) throw failure
      for (const piece of Array.isArray(bytes) ? bytes : [bytes]) {
        pending.push(piece)
        held += pieceSize(piece)
      }
      if (held >= size && (!busy || held >= limit)) await send()
    },
    async flush() {
      if (held) send()
      await sending
    },
  }
}

// The times of the `count` frames after the one at t, each the very number
// recordFrames draws that frame at (frame / fps): t + 1 / fps differs from it
// in the last bit for about one frame in four, and work started ahead for
// such a time would never be used.
export function nextFrameTimes(t, count, fps = EXPORT_FPS) {
  const frame = Math.round(t * fps)
  return Array.from({ length: count }, (_, k) => (frame + 1 + k) / fps)
}

// Lets the page's event loop run (answers from the native side, a repaint)
// without the minimum delay of a timer.
function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel()
    channel.port1.onmessage = () => {
      channel.port1.close()
      resolve()
    }
    channel.port2.postMessage(null)
  })
}

// draw(t) paints the frame of time t; encode() answers a promise of its JPEG
// bytes (or a Blob of them), taken when called; write(bytes) appends bytes
// or a Blob to the recording. `ahead`
// pictures may be on their way at once.
export async function recordFrames({
  duration,
  width,
  height,
  draw,
  encode,
  write,
  onProgress,
  fps = EXPORT_FPS,
  ahead = ENCODE_AHEAD,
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
  let lastYield = performance.now()
  try {
    for (let i = 0; i < total; i++) {
      draw(i / fps)
      inFlight.push(encode())
      if (inFlight.length >= ahead) await settle()
      // Awaiting settled pictures never leaves the loop; now and then the
      // page gets its turn (answers of writes, the progress shown).
      if (performance.now() - lastYield > YIELD_EVERY_MS) {
        onProgress?.((i + 1) / total, i / fps)
        await nextTask()
        lastYield = performance.now()
      }
    }
    while (inFlight.length) await settle()
    onProgress?.(1, (total - 1) / fps)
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
