// The basic-pitch transcription model run by TensorFlow.js: the model is
// loaded once from the page's own files; the audio is cut into its windows,
// which are independent apart from their overlap, so they run in runs of a
// few windows each, on one or several runners (transcribeWorker.js hands
// them to window workers), and the note and onset frames are put together
// in window order and decoded into basic-pitch's note events (noteEvents.js).
import * as tf from '@tensorflow/tfjs'
import { noteFramesToTime } from '@spotify/basic-pitch'
import { constrainedFrames, LOWEST_PITCH, noteEvents, PITCHES } from './noteEvents.js'
import { MODEL_URL } from './basicPitchModelUrl.js'

export const MODEL_RATE = 22050
export const FRAME_HOP = 256
export const MODEL_WINDOW = 43844
export const OVERLAP_FRAMES = 30
export const OVERLAP = OVERLAP_FRAMES * FRAME_HOP
export const WINDOW_STEP = MODEL_WINDOW - OVERLAP
export const FRAMES_PER_SECOND = Math.floor(MODEL_RATE / FRAME_HOP)
export { LOWEST_PITCH, PITCHES }
const WINDOW_FRAMES = 172
const CUT = OVERLAP_FRAMES / 2
// The frames each window adds: its own, without the overlap at either end.
export const KEPT_FRAMES = WINDOW_FRAMES - OVERLAP_FRAMES
// Windows given to the model at once, at most: a run of several costs a
// little less a window than runs of one (each of the model's few hundred
// steps has a cost of its own), while runs short enough report progress
// often and share the windows evenly among the runners.
export const WINDOWS_PER_RUN = 4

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

// How a signal of `length` samples is cut: the frames it gives and the
// windows that hold them (the signal comes after half an overlap of zeros).
export function windowPlan(length) {
  const expected = Math.floor((length * FRAMES_PER_SECOND) / MODEL_RATE)
  const windows = expected === 0 ? 0 : Math.max(1, Math.ceil((OVERLAP / 2 + length) / WINDOW_STEP))
  return { expected, windows }
}

// The samples of windows first .. first + count - 1, one after another, the
// end of the last filled with zeros.
export function windowSamples(signal, first, count) {
  const out = new Float32Array(count * MODEL_WINDOW)
  for (let w = 0; w < count; w++) {
    // Where the window starts in the signal (before it: the leading zeros).
    const start = (first + w) * WINDOW_STEP - OVERLAP / 2
    const from = Math.max(0, start)
    const to = Math.min(signal.length, start + MODEL_WINDOW)
    if (to > from) out.set(signal.subarray(from, to), w * MODEL_WINDOW + (from - start))
  }
  return out
}

const clock = () => globalThis.performance?.now?.() ?? Date.now()

// The model run on `count` windows at once: each window's kept note frames
// and onsets, KEPT_FRAMES rows of PITCHES values each, window after window;
// with the time the run took (the model's first load included) and the
// backend TensorFlow.js ran it on.
export async function runModelWindows(samples, count) {
  const started = clock()
  const model = await loadBasicPitchModel()
  const input = tf.tensor3d(samples, [count, MODEL_WINDOW, 1])
  const [noteOut, onsetOut] = model.execute(input, ['Identity_1', 'Identity_2'])
  try {
    const [noteValues, onsetValues] = await Promise.all([noteOut.data(), onsetOut.data()])
    return {
      notes: keptRows(noteValues, count),
      onsets: keptRows(onsetValues, count),
      ms: clock() - started,
      backend: tf.getBackend(),
    }
  } finally {
    tf.dispose([input, noteOut, onsetOut])
  }
}

function keptRows(values, count) {
  const row = PITCHES
  const out = new Float32Array(count * KEPT_FRAMES * row)
  for (let w = 0; w < count; w++) {
    const from = (w * WINDOW_FRAMES + CUT) * row
    out.set(values.subarray(from, from + KEPT_FRAMES * row), w * KEPT_FRAMES * row)
  }
  return out
}

// Runs in this thread, one after another, with a turn between them.
export async function runWindowsHere(samples, count) {
  const result = await runModelWindows(samples, count)
  await yieldToPage()
  return result
}

// The runs `windows` windows are cut into for `workers` runners. Each
// runner's first run is one window: a runner's first run is its slowest
// (its code still warming up) and the progress moves only as runs answer,
// so the first answers come within a window's time instead of several.
// The rest: as many runs as there are runners, or a whole multiple of that,
// of sizes at most one apart (the longer first), so that each runner gets
// an equal share and none runs alone at the end while the others wait.
export function runPlan(windows, workers = 1) {
  const runners = Math.max(1, Math.floor(workers))
  const runs = []
  const firsts = Math.min(windows, runners)
  for (let r = 0; r < firsts; r++) runs.push({ first: r, count: 1 })
  const rest = windows - firsts
  const count = Math.min(rest, Math.ceil(rest / (runners * WINDOWS_PER_RUN)) * runners)
  for (let r = 0, first = firsts; r < count; r++) {
    const size = Math.floor(rest / count) + (r < rest % count ? 1 : 0)
    runs.push({ first, count: size })
    first += size
  }
  return runs
}

// Note frames and onsets of a signal, one row of 88 values per frame.
// run(samples, count) answers a run of windows (runWindowsHere, or a pool of
// window workers, which may answer runs out of order); `parallel` runs are
// asked for at once, the windows shared among `workers` runners.
export async function runBasicPitch(
  signal,
  progress,
  { run = runWindowsHere, parallel = 1, workers = parallel } = {},
) {
  const { expected, windows } = windowPlan(signal.length)
  if (expected === 0) return { frames: [], onsets: [] }
  const runs = runPlan(windows, workers)
  const results = new Array(runs.length)
  let done = 0
  progress('Basic Pitch 推理…', 12)
  let next = 0
  const runner = async () => {
    while (next < runs.length) {
      const r = next++
      const { first, count } = runs[r]
      results[r] = await run(windowSamples(signal, first, count), count)
      done += count
      // The windows done are in the text: over a long song the percent
      // moves by a point only every few tenths of a second.
      progress(
        `Basic Pitch 推理 ${done}/${windows} 窗…`,
        12 + Math.min(78, Math.round((done / windows) * 78)),
      )
    }
  }
  const runners = Math.max(1, parallel)
  await Promise.all(Array.from({ length: runners }, runner))
  const frames = []
  const onsets = []
  for (const { notes, onsets: onsetRows } of results)
    for (let f = 0; f * PITCHES < notes.length && frames.length < expected; f++) {
      frames.push(notes.subarray(f * PITCHES, (f + 1) * PITCHES))
      onsets.push(onsetRows.subarray(f * PITCHES, (f + 1) * PITCHES))
    }
  progress('Basic Pitch 推理…', 90)
  return {
    frames,
    onsets,
    runs: results.map(({ ms, backend }, r) => ({ ms, backend, count: runs[r].count })),
  }
}

// Where a signal's model time went, in a few words for the benchmarks: the
// runs, the backend and the time a window took in them.
// `runners`: how many ran at once.
export function runsSummary(runs, runners) {
  if (!runs?.length) return 'no windows'
  const windows = runs.reduce((n, r) => n + r.count, 0)
  const perWindow = runs.map((r) => r.ms / r.count)
  const mean = perWindow.reduce((a, b) => a + b, 0) / perWindow.length
  const first = Math.max(...perWindow.slice(0, runners))
  return (
    `${windows} windows in ${runs.length} runs on ${runners} at once (${runs[0].backend}): ` +
    `${Math.round(mean)} ms a window, the first runs ${Math.round(first)} ms`
  )
}

// mean + sample standard deviation of every note-frame value (rows of
// PITCHES values, one after another).
export function frameThreshold(values) {
  const n = values.length
  if (n < 2) return 0.3
  let sum = 0
  for (let i = 0; i < n; i++) sum += values[i]
  const mean = sum / n
  let sq = 0
  for (let i = 0; i < n; i++) sq += (values[i] - mean) * (values[i] - mean)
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

// The first `count` rows made one array, row after row.
export function flatRows(rows, count = rows.length) {
  const flat = new Float32Array(count * PITCHES)
  for (let r = 0; r < count; r++) flat.set(rows[r], r * PITCHES)
  return flat
}

const rowsOf = (flat) =>
  Array.from({ length: flat.length / PITCHES }, (_, r) => flat.subarray(r * PITCHES, (r + 1) * PITCHES))

// Frame rows to notes in seconds, with one kind's thresholds and limits.
export function decodeNotes(frames, onsets, params) {
  const rows = Math.min(frames.length, onsets.length)
  return decodeFlatNotes(flatRows(frames, rows), flatRows(onsets, rows), params)
}

// The same of frames given as rows of PITCHES values one after another.
export function decodeFlatNotes(frames, onsets, params) {
  const rows = Math.floor(Math.min(frames.length, onsets.length) / PITCHES)
  const theta = frameThreshold(frames.subarray(0, rows * PITCHES))
  const range = { maxHz: params.highHz, minHz: params.lowHz }
  let events = noteEvents(frames, onsets, rows, {
    onsetThreshold: params.onsetThreshold,
    frameThreshold: theta,
    minNoteFrames: params.minNoteFrames,
    energyTolerance: params.energyTolerance,
    ...range,
  })
  if (params.role === 'harmony')
    events = recoverHarmonyEnergy(
      rowsOf(constrainedFrames(frames, rows, range)),
      events,
      theta,
      params.minNoteFrames,
      params.energyTolerance,
    )
  return noteFramesToTime(events)
}
