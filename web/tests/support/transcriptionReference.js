// The notes a WAV file gives by the transcription's first road, for the
// stem benchmark to hold the page's notes against: the model run one window
// at a time on the WebAssembly backend in this process, and the frames
// decoded with the kind's thresholds by the page's own code.
import fs from 'node:fs'
import * as tf from '@tensorflow/tfjs'
import '@tensorflow/tfjs-backend-wasm'
import { FRAMES_PER_SECOND, MODEL_RATE, setBasicPitchModelSource } from '../../src/audio/basicPitch.js'
import { installCopyKernels } from '../../src/audio/tfCopyKernels.js'
import { notesOfKind } from '../../src/audio/transcribeRequests.js'
import { readWav } from '../../src/audio/wavRead.js'
import { resampleMono } from '../../src/audio/resample.js'
import { basicPitchModelHandler } from './basicPitchModel.js'
import { oneWindowAtATime } from './oneWindowAtATime.js'

export const FRAME_SECONDS = 1 / FRAMES_PER_SECOND

export async function referenceNotes(file, kind) {
  setBasicPitchModelSource(basicPitchModelHandler(), () => tf.setBackend('wasm').then(installCopyKernels))
  const bytes = fs.readFileSync(file)
  const { sampleRate, channels } = readWav(
    bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length),
  )
  const seconds = Math.min(1200, channels[0].length / sampleRate)
  const signal = resampleMono(channels, sampleRate, MODEL_RATE, seconds)
  const { frames, onsets } = await oneWindowAtATime(signal)
  return notesOfKind(frames, onsets, kind)
}

// How two note lists agree: the same pitches in the same order, and the
// largest distance of two onsets in frames.
export function compareNotes(got, want) {
  const samePitches = got.length === want.length && got.every((n, i) => n.pitch === want[i].pitch)
  const apart = samePitches
    ? Math.max(0, ...got.map((n, i) => Math.abs(n.start - want[i].start) / FRAME_SECONDS))
    : Infinity
  return { samePitches, apart, count: got.length, wanted: want.length }
}
