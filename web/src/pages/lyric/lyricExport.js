// Recording the lyric layer for the export. Where the web view records WebM
// the canvas and the song are recorded in real time; elsewhere the frames
// are drawn one by one and written as Matroska pictures (frameRecorder).
import { lyricVideoApi } from '../../frame/api/lyricVideoApi.js'
import { EXPORT_FPS, canRecordWebm, encodeCanvasJpeg, recordFrames } from './frameRecorder.js'
import { EXPORT_HEIGHT, EXPORT_WIDTH } from './lyricFrame.js'

const PIECE_BYTES = 65536

// Writes a finished recording in 64 KiB pieces, each awaited.
async function writeRecording(bytes, onProgress) {
  const path = await lyricVideoApi.exportOpen()
  for (let pos = 0; pos < bytes.length; pos += PIECE_BYTES) {
    onProgress(80 + (pos / bytes.length) * 14)
    await lyricVideoApi.exportWrite(path, bytes.subarray(pos, pos + PIECE_BYTES))
  }
  return path
}

async function recordInRealTime({ canvas, audioUrl, duration, drawAt, onProgress, onStatus }) {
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
    return await writeRecording(bytes, onProgress)
  } finally {
    ctx.close().catch(() => {})
  }
}

async function recordFrameByFrame({ canvas, duration, drawAt, onProgress }) {
  const path = await lyricVideoApi.exportOpen()
  let shown = -1
  await recordFrames({
    duration,
    width: EXPORT_WIDTH,
    height: EXPORT_HEIGHT,
    draw: drawAt,
    encode: () => encodeCanvasJpeg(canvas),
    write: (bytes) => lyricVideoApi.exportWrite(path, bytes),
    // Told when the whole percent changes: each change redraws part of the page.
    onProgress: (fraction) => {
      const percent = Math.floor(fraction * 94)
      if (percent !== shown) onProgress((shown = percent))
    },
  })
  return path
}

// drawAt(t) draws the export frame of time t onto the canvas. Answers the
// recording's path.
export function recordLyricLayer(options) {
  return canRecordWebm() ? recordInRealTime(options) : recordFrameByFrame(options)
}
