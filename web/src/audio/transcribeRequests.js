// One transcription of the transcription worker (transcribeWorker.js), apart
// from the worker itself so that it runs wherever TensorFlow.js does: the
// channels mixed down and resampled for the model, basic-pitch run over its
// windows, the frames decoded into notes with the kind's thresholds and
// cleaned up. post(message, transfer) answers: progress as it goes, then the
// notes or the failure's text.
import {
  decodeNotes,
  FRAMES_PER_SECOND,
  MODEL_RATE,
  runBasicPitch,
  setBasicPitchModelSource,
} from './basicPitch.js'
import { resampleMono } from './resample.js'
import { cleanTranscribedNotes } from './transcribedNotes.js'
import { kindSettings } from './transcribeKinds.js'

let modelUrl = null

async function transcribe(msg, progress) {
  const params = kindSettings(msg.kind)
  // A worker is told where the page serves the model; in the page the
  // model's source stays as it was set.
  if (msg.modelUrl && msg.modelUrl !== modelUrl) {
    setBasicPitchModelSource(msg.modelUrl)
    modelUrl = msg.modelUrl
  }
  const signal = resampleMono(msg.channels, msg.sampleRate, MODEL_RATE, msg.seconds)
  progress('加载模型…', 10)
  const { frames, onsets } = await runBasicPitch(signal, progress)
  if (frames.length === 0) throw new Error('音频太短或解码为空，请换一条音轨再试')
  progress('解码音符…', 92)
  const notes = decodeNotes(frames, onsets, params)
    .map((n) => {
      const start = Math.max(0, n.startTimeSeconds)
      return {
        pitch: Math.min(127, Math.max(1, Math.round(n.pitchMidi))),
        start,
        end: start + Math.max(0.04, n.durationSeconds),
        velocity: Math.min(127, Math.max(1, Math.round((n.amplitude ?? 0.5) * 127))),
      }
    })
    .filter((n) => n.end > n.start)
    .sort((a, b) => a.start - b.start || a.pitch - b.pitch)
  const clean = cleanTranscribedNotes(notes, params.role)
  if (clean.length === 0) {
    const ms = Math.round((params.minNoteFrames / FRAMES_PER_SECOND) * 1000)
    throw new Error(
      `该轨在 ${params.lowHz}~${params.highHz}Hz 内没识别到稳定音高（最短音符门槛 ${ms}ms）。请确认这条轨不是纯鼓组/打击乐，或换人声/贝斯/吉他轨。`,
    )
  }
  return clean
}

export async function handleTranscribeRequest(msg, post) {
  try {
    const notes = await transcribe(msg, (message, percent) => post({ type: 'progress', message, percent }))
    post({ type: 'done', notes })
  } catch (e) {
    post({ type: 'error', message: String(e?.message ?? e) })
  }
}
