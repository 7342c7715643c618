// JPEG pictures of the export's frames, encoded on worker threads. The web
// view's own encoder (toDataURL) runs on the page's thread and took half of
// each frame's time there. A frame reaches a worker as pixels in a buffer
// that comes back with its picture and is used again: getImageData and
// createImageBitmap each made a fresh 3.6 MB copy, and fresh memory cost
// most of their time. A glow frame goes as its layers (see drawLyricFrame):
// only its backdrop, a quarter of the frame, is read on the page's thread,
// and the worker draws the rest.
import { createBlobBatchReader } from './blobBatchReader.js'
import { textureTarget } from './webglTarget.js'

const readers = new Map()

// The canvas's pixels, top row first, into `view`: the canvas is copied
// into a texture and read back from the framebuffer it is attached to.
// Null where the web view has no WebGL. One reader a size for the page's
// life: the web view keeps only so many WebGL contexts, and past that it
// takes the oldest away (the glow's among them).
export function webglCanvasReader(width, height) {
  const key = `${width}x${height}`
  if (!readers.has(key)) readers.set(key, makeCanvasReader(width, height))
  return readers.get(key)
}

function makeCanvasReader(width, height) {
  if (typeof document === 'undefined') return null
  const gl = document
    .createElement('canvas')
    .getContext('webgl', { alpha: false, antialias: false, depth: false, stencil: false })
  if (!gl) return null
  const target = textureTarget(gl, width, height, gl.UNSIGNED_BYTE, gl.NEAREST)
  if (!target) return null
  // A picture's first row lands in the texture's row 0, and readPixels
  // answers row 0 first: no flip either way.
  return (source, view) => {
    gl.bindTexture(gl.TEXTURE_2D, target.texture)
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, gl.RGBA, gl.UNSIGNED_BYTE, source)
    gl.bindFramebuffer(gl.FRAMEBUFFER, target.framebuffer)
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, view)
  }
}

export function startJpegWorker() {
  return new Worker(new URL('./jpegWorker.js', import.meta.url), { type: 'module' })
}

export function canEncodeInWorkers() {
  return (
    typeof Worker === 'function' &&
    typeof OffscreenCanvas === 'function' &&
    typeof OffscreenCanvas.prototype.convertToBlob === 'function'
  )
}

// Workers beside the page's thread, the song's encoder and the renderer's
// own threads: half the cores, at least one and at most four (more gained
// nothing: the song's encoder takes the rest).
export function jpegWorkerCount(cores = globalThis.navigator?.hardwareConcurrency || 2) {
  return Math.max(1, Math.min(4, Math.floor(cores / 2)))
}

// encode(source) reads the frame now and answers a promise of its JPEG
// bytes. The source is a canvas, or a frame's layers (drawLyricFrame's direct
// answer): then only the backdrop is read here, and the worker draws the
// frame. Each frame on its way holds one pixel buffer; a buffer comes back
// with its picture and is used again, so the pool grows only to the number
// of frames on their way at once. With `blobs` a picture is answered as the
// worker's Blob, unread, for a writer that sends Blobs as they are.
// close() ends the workers; pictures still on their way fail.
export function createWorkerJpegEncoder({
  width,
  height,
  quality = 0.88,
  blobs = false,
  workers: count = jpegWorkerCount(),
  readInto = webglCanvasReader(width, height),
  createWorker = startJpegWorker,
}) {
  if (!readInto) return null
  // Free pixel buffers by their size in bytes.
  const free = new Map()
  const takeBuffer = (bytes) => free.get(bytes)?.pop() ?? new ArrayBuffer(bytes)
  const giveBack = (buffer) => {
    if (!free.has(buffer.byteLength)) free.set(buffer.byteLength, [])
    free.get(buffer.byteLength).push(buffer)
  }
  const waiting = new Map()
  // The pictures' bytes are read several frames at once; when no frame is
  // left on a worker, those that came are read without waiting for more.
  const pictures = createBlobBatchReader({ onError: () => new Error('录制失败') })
  let nextId = 0
  let broken = null
  const failAll = (error) => {
    broken ??= error
    for (const { reject } of waiting.values()) reject(broken)
    waiting.clear()
    // Pictures already come are settled too, read or failed.
    pictures.flush()
  }
  const workers = []
  try {
    for (let i = 0; i < count; i++) workers.push(createWorker())
  } catch {
    for (const w of workers) w.terminate()
    return null
  }
  for (const worker of workers) {
    worker.onmessage = ({ data }) => {
      giveBack(data.pixels)
      const waiter = waiting.get(data.id)
      waiting.delete(data.id)
      if (!waiter) return
      if (data.error) waiter.reject(new Error('录制失败'))
      else waiter.resolve(blobs ? data.blob : pictures.add(data.blob))
      if (!waiting.size) pictures.flush()
    }
    worker.onerror = (e) => {
      e?.preventDefault?.()
      failAll(new Error('录制失败'))
    }
  }
  return {
    count: workers.length,
    encode(source) {
      if (broken) return Promise.reject(broken)
      const layered = source?.backdrop
      const message = { width, height, quality }
      const pixels = takeBuffer(layered ? layered.width * layered.height * 4 : width * height * 4)
      try {
        const view = new Uint8Array(pixels)
        if (layered) {
          layered.read(view)
          const { line, t, hit, centreY } = source
          message.layers = {
            backdropWidth: layered.width,
            backdropHeight: layered.height,
            line,
            t,
            hit,
            centreY,
          }
        } else {
          readInto(source, view)
        }
      } catch (e) {
        giveBack(pixels)
        return Promise.reject(e)
      }
      const id = nextId++
      const picture = new Promise((resolve, reject) => waiting.set(id, { resolve, reject }))
      workers[id % workers.length].postMessage({ ...message, id, pixels }, [pixels])
      return picture
    },
    close() {
      for (const w of workers) w.terminate()
      failAll(new Error('录制已停止'))
    },
  }
}
