// The basic-pitch transcription model run by TensorFlow.js in the page: the
// model is loaded once from the page's own files, run one window at a time
// (tensors released, the page given a turn between windows), and its note
// and onset frames decoded into notes by the library's own decoding.
import * as tf from '@tensorflow/tfjs'
import { noteFramesToTime, outputToNotesPoly } from '@spotify/basic-pitch'
import { MODEL_URL } from './basicPitchModelUrl.js'

export const MODEL_RATE = 22050
export const FRAME_HOP = 256
export const MODEL_WINDOW = 43844
export const OVERLAP_FRAMES = 30
export const OVERLAP = OVERLAP_FRAMES * FRAME_HOP
export const WINDOW_STEP = MODEL_WINDOW - OVERLAP
export const FRAMES_PER_SECOND = Math.floor(MODEL_RATE / FRAME_HOP)
export const LOWEST_PITCH = 21
const CUT = OVERLAP_FRAMES / 2

export { MODEL_URL }

let modelSource = MODEL_URL
let prepareBackend = () => import('./tfBackend.js').then((m) => m.useFastestBackend())
let modelPromise = null

// Tests hand in the model files directly (an IO handler) instead of a URL,
// and their own way to pick the backend.
export function setBasicPitchModelSource(source, backend) {
  modelSource = source
  if (backend) prepareBackend = backend
  modelPromise = null
}

export function loadBasicPitchModel() {
  if (!modelPromise) {
    modelPromise = prepareBackend().then(() => tf.loadGraphModel(modelSource))
    modelPromise.catch(() => (modelPromise = null))
  }
  return modelPromise
}

export const yieldToPage = () => new Promise((resolve) => setTimeout(resolve, 0))

// Note frames and onsets, one row of 88 values per frame.
export async function runBasicPitch(signal, progress) {
  const model = await loadBasicPitchModel()
  const padded = new Float32Array(OVERLAP / 2 + signal.length)
  padded.set(signal, OVERLAP / 2)
  const expected = Math.floor((signal.length * FRAMES_PER_SECOND) / MODEL_RATE)
  if (expected === 0) return { frames: [], onsets: [] }
  const windows = Math.max(1, Math.ceil(padded.length / WINDOW_STEP))
  const frames = []
  const onsets = []
  for (let d = 0; d < windows; d++) {
    progress('Basic Pitch 推理…', 12 + Math.min(78, Math.round((d / windows) * 78)))
    const chunk = new Float32Array(MODEL_WINDOW)
    chunk.set(padded.subarray(d * WINDOW_STEP, d * WINDOW_STEP + MODEL_WINDOW))
    const input = tf.tensor3d(chunk, [1, MODEL_WINDOW, 1])
    const [noteOut, onsetOut] = model.execute(input, ['Identity_1', 'Identity_2'])
    try {
      if (frames.length < expected) {
        const [noteRows, onsetRows] = await Promise.all([noteOut.array(), onsetOut.array()])
        const keep = noteRows[0].slice(CUT, noteRows[0].length - CUT)
        const keepOnsets = onsetRows[0].slice(CUT, onsetRows[0].length - CUT)
        const room = expected - frames.length
        frames.push(...keep.slice(0, room))
        onsets.push(...keepOnsets.slice(0, room))
      }
    } finally {
      tf.dispose([input, noteOut, onsetOut])
    }
    await yieldToPage()
  }
  progress('Basic Pitch 推理…', 90)
  return { frames, onsets }
}

// mean + sample standard deviation of every note-frame value.
export function frameThreshold(frames) {
  let n = 0
  let sum = 0
  for (const row of frames) for (const v of row) ((sum += v), n++)
  if (n < 2) return 0.3
  const mean = sum / n
  let sq = 0
  for (const row of frames) for (const v of row) sq += (v - mean) * (v - mean)
  return mean + Math.sqrt(sq / (n - 1))
}

// Chords hold notes that the onset-led decoding misses; long runs of energy
// that no note covers become notes of their own.
export function recoverHarmonyEnergy(frames, notes, theta, minLength, tolerance) {
  const rows = frames.length
  const pitches = rows ? frames[0].length : 0
  const marked = Array.from({ length: rows }, () => new Uint8Array(pitches))
  for (const n of notes) {
    const p = n.pitchMidi - LOWEST_PITCH
    for (let t = n.startFrame; t < Math.min(rows, n.startFrame + n.durationFrames); t++)
      for (const q of [p - 1, p, p + 1]) if (q >= 0 && q < pitches) marked[t][q] = 1
  }
  const found = []
  for (let p = 0; p < pitches; p++) {
    let t = 0
    while (t < rows) {
      if (marked[t][p] || frames[t][p] < theta) {
        t++
        continue
      }
      const start = t
      let gaps = 0
      let i = t + 1
      while (i < rows && gaps < tolerance) {
        if (marked[i][p] || frames[i][p] < theta) gaps++
        else gaps = 0
        i++
      }
      const end = i - gaps
      if (end - start > minLength) {
        let sum = 0
        let count = 0
        for (let k = start; k < end; k++)
          if (!marked[k][p]) {
            sum += frames[k][p]
            count++
          }
        found.push({
          startFrame: start,
          durationFrames: end - start,
          pitchMidi: p + LOWEST_PITCH,
          amplitude: count ? sum / count : 0,
        })
      }
      t = Math.max(end, start + 1)
    }
  }
  return [...notes, ...found]
}

// Frame rows to notes in seconds, with one kind's thresholds and limits.
export function decodeNotes(frames, onsets, params) {
  const rows = Math.min(frames.length, onsets.length)
  const f = frames.slice(0, rows).map((r) => Array.from(r))
  const o = onsets.slice(0, rows).map((r) => Array.from(r))
  const theta = frameThreshold(f)
  let events = outputToNotesPoly(
    f,
    o,
    params.onsetThreshold,
    theta,
    params.minNoteFrames,
    true,
    params.highHz,
    params.lowHz,
    false,
    params.energyTolerance,
  )
  if (params.role === 'harmony')
    events = recoverHarmonyEnergy(f, events, theta, params.minNoteFrames, params.energyTolerance)
  return noteFramesToTime(events)
}
