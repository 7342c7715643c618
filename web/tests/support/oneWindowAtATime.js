// The transcription's model step as it ran before the windows went out in
// runs to window workers: one window at a time, in order, its rows read from
// the model as number lists. What the faster road must still give, for the
// tests and the stem benchmark's check of its notes.
import * as tf from '@tensorflow/tfjs'
import {
  FRAMES_PER_SECOND,
  loadBasicPitchModel,
  MODEL_RATE,
  MODEL_WINDOW,
  OVERLAP,
  OVERLAP_FRAMES,
  WINDOW_STEP,
} from '../../src/audio/basicPitch.js'

const CUT = OVERLAP_FRAMES / 2

export async function oneWindowAtATime(signal) {
  const model = await loadBasicPitchModel()
  const padded = new Float32Array(OVERLAP / 2 + signal.length)
  padded.set(signal, OVERLAP / 2)
  const expected = Math.floor((signal.length * FRAMES_PER_SECOND) / MODEL_RATE)
  if (expected === 0) return { frames: [], onsets: [] }
  const windows = Math.max(1, Math.ceil(padded.length / WINDOW_STEP))
  const frames = []
  const onsets = []
  for (let d = 0; d < windows && frames.length < expected; d++) {
    const chunk = new Float32Array(MODEL_WINDOW)
    chunk.set(padded.subarray(d * WINDOW_STEP, d * WINDOW_STEP + MODEL_WINDOW))
    const input = tf.tensor3d(chunk, [1, MODEL_WINDOW, 1])
    const [noteOut, onsetOut] = model.execute(input, ['Identity_1', 'Identity_2'])
    try {
      const [noteRows, onsetRows] = await Promise.all([noteOut.array(), onsetOut.array()])
      const room = expected - frames.length
      frames.push(...noteRows[0].slice(CUT, noteRows[0].length - CUT).slice(0, room))
      onsets.push(...onsetRows[0].slice(CUT, onsetRows[0].length - CUT).slice(0, room))
    } finally {
      tf.dispose([input, noteOut, onsetOut])
    }
  }
  return { frames, onsets }
}
