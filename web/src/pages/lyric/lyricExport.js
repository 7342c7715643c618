// Recording the lyric layer for the export. Where the web view records WebM
// the canvas and the song are recorded in real time; elsewhere the frames
// are drawn one by one and written as Matroska pictures (frameRecorder).
import { lyricVideoApi } from '../../frame/api/lyricVideoApi.js'
import { isLocalServerAddress, localFileUrl } from '../../native/korval.js'
import { fetchLocalFile } from '../../native/localFileErrors.js'
import { EXPORT_FPS, canRecordWebm, encodeCanvasJpeg, recordFrames } from './frameRecorder.js'
import { EXPORT_HEIGHT, EXPORT_WIDTH } from './lyricFrame.js'
import { canEncodeInWorkers, createWorkerJpegEncoder } from './workerJpegEncoder.js'
import { throwIfCancelled } from '../../audio/workCancel.js'

const PIECE_BYTES = 65536

// Writes a finished recording in 64 KiB pieces, each awaited.
async function writeRecording(bytes, onProgress, audioPath, clips) {
  const path = await lyricVideoApi.exportOpen(audioPath, clips)
  for (let pos = 0; pos < bytes.length; pos += PIECE_BYTES) {
    onProgress(80 + (pos / bytes.length) * 14)
    await lyricVideoApi.exportWrite(path, bytes.subarray(pos, pos + PIECE_BYTES))
  }
  return path
}

async function recordInRealTime({
  canvas,
  audioUrl,
  audioPath,
  clips,
  duration,
  drawAt,
  onProgress,
  onStatus,
}) {
  const ctx = new AudioContext()
  try {
    const res = await fetch(audioUrl)
    if (!res.ok) throw new Error('音频读不出来')
    const audio = await ctx.decodeAudioData(await res.arrayBuffer())
    const destination = ctx.createMediaStreamDestination()
    const source = ctx.createBufferSource()
    source.buffer = audio
    source.connect(destination)
    drawAt(0)
    const video = canvas.captureStream(EXPORT_FPS)
    const stream = new MediaStream([...video.getVideoTracks(), ...destination.stream.getAudioTracks()])
    const mimeType = MediaRecorder.isTypeSupported('video/webm;codecs=vp8,opus')
      ? 'video/webm;codecs=vp8,opus'
      : 'video/webm'
    const recorder = new MediaRecorder(stream, { mimeType, videoBitsPerSecond: 6_000_000 })
    const pieces = []
    const stopped = new Promise((resolve, reject) => {
      recorder.ondataavailable = (e) => e.data?.size && pieces.push(e.data)
      recorder.onerror = () => reject(new Error('录制失败'))
      recorder.onstop = resolve
    })
    recorder.start(200)
    source.start()
    const startedAt = ctx.currentTime
    await new Promise((resolve) => {
      const step = () => {
        const elapsed = ctx.currentTime - startedAt
        drawAt(Math.min(elapsed, duration))
        onProgress(Math.min(78, (elapsed / duration) * 78))
        if (elapsed >= duration) {
          source.stop()
          recorder.stop()
          resolve()
        } else {
          requestAnimationFrame(step)
        }
      }
      requestAnimationFrame(step)
    })
    await stopped
    onStatus('正在写入视频…')
    onProgress(80)
    const bytes = new Uint8Array(await new Blob(pieces, { type: 'video/webm' }).arrayBuffer())
    return await writeRecording(bytes, onProgress, audioPath, clips)
  } finally {
    ctx.close().catch(() => {})
  }
}

// Frames on their way per worker: a picture's bytes reach the page only
// some turns of its event loop after the worker made it, and several
// pictures at once (see workerJpegEncoder); the loop turns only while it
// waits for the oldest of them. Six a worker kept the page waiting for
// pictures a quarter of the export, ten a fifth.
const FRAMES_AHEAD_PER_WORKER = 10

// The pictures are encoded on workers where the web view can; elsewhere on
// the page's thread. blobs: the pictures may stay Blobs (see recordingWriter).
function frameEncoder(canvas, blobs) {
  const workers = canEncodeInWorkers()
    ? createWorkerJpegEncoder({ width: EXPORT_WIDTH, height: EXPORT_HEIGHT, blobs })
    : null
  if (workers) return { ...workers, readsPixels: true, ahead: FRAMES_AHEAD_PER_WORKER * workers.count }
  return { encode: () => encodeCanvasJpeg(canvas), close: () => {}, readsPixels: false, ahead: undefined }
}

// How pieces reach the recording. Where the program serves local files, a
// piece is posted to the recording's address, and a Blob goes from the web
// view's network process (which holds a worker's pictures) straight to the
// program: read on the page first, each picture's bytes went there and back
// again through the web view's processes, about a tenth of the export's work.
// Elsewhere the bytes go with lyric_export_write.
export function recordingWriter(path, address = localFileUrl(path)) {
  if (!isLocalServerAddress(address)) {
    return { blobs: false, write: (bytes) => lyricVideoApi.exportWrite(path, bytes) }
  }
  const write = async (piece) => {
    await fetchLocalFile(address, { lead: '录制失败', method: 'POST', body: piece })
  }
  return { blobs: true, write }
}

async function recordFrameByFrame({ canvas, audioPath, clips, duration, drawAt, onProgress, signal }) {
  const path = await lyricVideoApi.exportOpen(audioPath, clips)
  const writer = recordingWriter(path)
  const encoder = frameEncoder(canvas, writer.blobs)
  // The frame's pixels: the canvas, or the layers of a frame the workers
  // draw.
  let source = canvas
  try {
    await recordFrames({
      duration,
      width: EXPORT_WIDTH,
      height: EXPORT_HEIGHT,
      // The page gone, the export stops at its next frame and the
      // encoding workers are ended (below).
      draw: (t) => {
        throwIfCancelled(signal)
        source = drawAt(t, encoder.readsPixels) ?? canvas
      },
      encode: () => encoder.encode(source),
      write: writer.write,
      onProgress: (fraction) => onProgress(Math.floor(fraction * 94)),
      ahead: encoder.ahead,
    })
  } finally {
    encoder.close()
  }
  return path
}

// drawAt(t, direct) draws the export frame of time t onto the canvas; with
// direct it may instead answer the frame's layers (see drawLyricFrame).
// audioPath: the song it will be muxed with, when it will be; clips: the
// picture export's storyboard, when the export is one. Answers the
// recording's path. signal: the page's work scope (audio/workCancel.js).
export function recordLyricLayer(options) {
  return canRecordWebm() ? recordInRealTime(options) : recordFrameByFrame(options)
}
