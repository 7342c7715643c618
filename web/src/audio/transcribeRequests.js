// One transcription of the transcription worker (transcribeWorker.js), apart
// from the worker itself so that it runs wherever TensorFlow.js does: the
// channels mixed down and resampled for the model, basic-pitch run over its
// windows, the frames decoded into notes with the kind's thresholds and
// cleaned up. post(message, transfer) answers: progress as it goes, then the
// notes or the failure's text. The model's windows run where `windows`
// says (transcribeWorker.js: its window workers), else here. How long each
// step took goes with the progress (`phase` messages), for the benchmarks.
import {
  decodeFlatNotes,
  decodeNotes,
  flatRows,
  FRAMES_PER_SECOND,
  MODEL_RATE,
  runBasicPitch,
  runsSummary,
  setBasicPitchModelSource,
} from './basicPitch.js'
import { resampleMono } from './resample.js'
import { cleanTranscribedNotes } from './transcribedNotes.js'
import { kindSettings } from './transcribeKinds.js'

let modelUrl = null

const clock = () => globalThis.performance?.now?.() ?? Date.now()

function timedPhase(phase, name, body) {
  const started = clock()
  const result = body()
  phase(name, clock() - started)
  return result
}

// The model's note and onset frames of the request's audio; they depend on
// the audio alone, not on the kind of stem.
async function modelFrames(msg, progress, phase, windows) {
  // A worker is told where the page serves the model; in the page the
  // model's source stays as it was set.
  if (msg.modelUrl && msg.modelUrl !== modelUrl) {
    setBasicPitchModelSource(msg.modelUrl)
    modelUrl = msg.modelUrl
  }
  const signal = timedPhase(phase, 'transcribe: mix down and resample', () =>
    resampleMono(msg.channels, msg.sampleRate, MODEL_RATE, msg.seconds),
  )
  progress('加载模型…', 10)
  const where = windows?.(msg) ?? {}
  const started = clock()
  const { frames, onsets, runs } = await runBasicPitch(signal, progress, where)
  phase(`transcribe: model, ${runsSummary(runs, where.workers ?? 1)}`, clock() - started)
  if (frames.length === 0) throw new Error('音频太短或解码为空，请换一条音轨再试')
  return { frames, onsets }
}

// Decoded notes made into the kind's notes and cleaned up.
function cleanNotesOfKind(decoded, params) {
  const notes = decoded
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

// The frames decoded into notes with one kind's thresholds and cleaned up.
export function notesOfKind(frames, onsets, kind) {
  const params = kindSettings(kind)
  return cleanNotesOfKind(decodeNotes(frames, onsets, params), params)
}

// The same of frames sent as one array of rows of PITCHES values each.
export function notesOfFlatRows(frames, onsets, kind) {
  const params = kindSettings(kind)
  return cleanNotesOfKind(decodeFlatNotes(frames, onsets, params), params)
}

const decodePhase = (kind) => `transcribe: decode ${kind} notes`

async function transcribe(msg, progress, phase, windows) {
  const { frames, onsets } = await modelFrames(msg, progress, phase, windows)
  progress('解码音符…', 92)
  return timedPhase(phase, decodePhase(msg.kind), () => notesOfKind(frames, onsets, msg.kind))
}

// Several kinds of the same audio from one run of the model (the run is
// nearly all of a transcription's time): each kind's notes, or the text of
// its failure. Progress of the decoding names its kind.
// Where the runs go to window workers, the kinds decode there side by side
// (each kind's decoding takes a few tenths of a second for ten minutes of
// audio). The frames are made one array once, for every kind.
async function transcribeKinds(msg, progress, phase, windows) {
  const where = windows?.(msg)
  const { frames, onsets } = await modelFrames(msg, progress, phase, () => where)
  const failed = (kind, e) => ({ kind, message: String(e?.message ?? e) })
  const [flatFrames, flatOnsets] = [flatRows(frames), flatRows(onsets)]
  if (where?.decode && msg.kinds.length > 1) {
    const started = clock()
    return Promise.all(
      msg.kinds.map((kind) => {
        progress('解码音符…', 92, kind)
        return where.decode(flatFrames, flatOnsets, kind).then(
          (notes) => {
            phase(decodePhase(kind), clock() - started)
            // The kinds end apart: the first one's end shows it moving.
            progress('音符已解码…', 93, kind)
            return { kind, notes }
          },
          (e) => failed(kind, e),
        )
      }),
    )
  }
  return msg.kinds.map((kind) => {
    progress('解码音符…', 92, kind)
    try {
      return {
        kind,
        notes: timedPhase(phase, decodePhase(kind), () => notesOfFlatRows(flatFrames, flatOnsets, kind)),
      }
    } catch (e) {
      return failed(kind, e)
    }
  })
}

// A request names one `kind` (answered with its notes) or several `kinds`
// (answered with one result per kind). windows(msg), when given, answers
// where the request's windows run ({run, parallel} of runBasicPitch).
export async function handleTranscribeRequest(msg, post, windows) {
  const progress = (message, percent, kind) =>
    post(kind ? { type: 'progress', message, percent, kind } : { type: 'progress', message, percent })
  const phase = (name, ms) => post({ type: 'phase', name, ms })
  try {
    if (Array.isArray(msg.kinds))
      post({ type: 'done', results: await transcribeKinds(msg, progress, phase, windows) })
    else post({ type: 'done', notes: await transcribe(msg, progress, phase, windows) })
  } catch (e) {
    post({ type: 'error', message: String(e?.message ?? e) })
  }
}
