// Stems to MIDI in the page: each stem is decoded, run through basic-pitch
// with its kind's thresholds, cleaned up and made into one track.
import { decodeAudioFile, decodeAudioPath, channelsOf } from './audioDecode.js'
import { decodeNotes, FRAMES_PER_SECOND, MODEL_RATE, runBasicPitch, yieldToPage } from './basicPitch.js'
import { closestStepIndex, MAJOR_STEPS, MINOR_STEPS } from './musicTheory.js'
import { resampleMono } from './resample.js'
import { cleanTranscribedNotes } from './transcribedNotes.js'

export { decodeAudioPath, decodeAudioFile }
export { resampleMono } from './resample.js'
export { analyzeSong } from './songAnalysis.js'

export const TRANSCRIBE_KINDS = {
  bass: {
    lowHz: 55,
    highHz: 360,
    onsetThreshold: 0.32,
    minNoteFrames: 5,
    energyTolerance: 12,
    role: 'bass',
    label: 'Bass',
  },
  vocal: {
    lowHz: 70,
    highHz: 1200,
    onsetThreshold: 0.35,
    minNoteFrames: 4,
    energyTolerance: 11,
    role: 'melody',
    label: 'Vocal',
  },
  chords: {
    lowHz: 60,
    highHz: 2000,
    onsetThreshold: 0.3,
    minNoteFrames: 4,
    energyTolerance: 11,
    role: 'harmony',
    label: 'Chords',
  },
  lead: {
    lowHz: 80,
    highHz: 2400,
    onsetThreshold: 0.32,
    minNoteFrames: 4,
    energyTolerance: 11,
    role: 'melody',
    label: 'Lead',
  },
}
export const kindSettings = (kind) => TRANSCRIBE_KINDS[kind] ?? TRANSCRIBE_KINDS.lead

export async function transcribeBuffer(audio, kind, progress = () => {}) {
  const params = kindSettings(kind)
  progress('准备 Basic Pitch…', 4)
  const seconds = Math.min(1200, audio.duration > 0 ? audio.duration : 600)
  const signal = resampleMono(channelsOf(audio), audio.sampleRate, MODEL_RATE, seconds)
  progress('加载模型…', 10)
  const { frames, onsets } = await runBasicPitch(signal, progress)
  if (frames.length === 0) throw new Error('音频太短或解码为空，请换一条音轨再试')
  progress('解码音符…', 92)
  await yieldToPage()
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
  progress('完成', 98)
  return { notes: clean }
}

// The key the notes dwell on longest; minor when its minor third outweighs
// its major third.
export function estimateKeyFromNotes(notes) {
  const weight = new Array(12).fill(0)
  for (const n of notes) weight[((Math.round(n.pitch) % 12) + 12) % 12] += Math.max(0, n.end - n.start)
  let key = 0
  for (let c = 1; c < 12; c++) if (weight[c] > weight[key]) key = c
  return { key, mode: weight[(key + 3) % 12] >= weight[(key + 4) % 12] ? 'minor' : 'major' }
}

function neighbourTone(pitch, key, mode, up) {
  const steps = mode === 'minor' ? MINOR_STEPS : MAJOR_STEPS
  const rel = (((pitch - key) % 12) + 12) % 12
  const idx = closestStepIndex(rel, steps)
  const step = steps[(idx + (up ? 1 : -1) + steps.length) % steps.length]
  let tone = key + step + Math.round((pitch - key - rel) / 12) * 12
  if (up && tone <= pitch) tone += 12
  if (!up && tone >= pitch) tone -= 12
  return tone
}

// A short grace note from a neighbouring scale tone before each longer note.
export function ornamentVocal(notes, key, mode) {
  const out = []
  notes.forEach((n, i) => {
    const d = n.end - n.start
    if (d < 0.16) {
      out.push({ ...n })
      return
    }
    const graceEnd = n.start + Math.min(0.09, d * 0.22)
    out.push({
      pitch: neighbourTone(n.pitch, key, mode, i % 2 === 1),
      start: n.start,
      end: graceEnd,
      velocity: Math.max(36, (n.velocity ?? 80) - 22),
    })
    out.push({ ...n, start: graceEnd })
  })
  return out
}

export async function transcribeStems(stems, options = {}) {
  const onProgress = options.onProgress ?? (() => {})
  const usable = (stems ?? []).filter((s) => s && (s.path || s.file))
  if (usable.length === 0) throw new Error('请先放入至少一条已分离的音轨')
  let key = 0
  let mode = 'minor'
  const bpm = Number(options.bpm) > 0 ? Number(options.bpm) : undefined
  const beats = Array.isArray(options.beats) && options.beats.length >= 4 ? options.beats : undefined
  const tracks = []
  const failures = []
  let vocalNotes = null
  for (let d = 0; d < usable.length; d++) {
    const stem = usable[d]
    const name = stem.name || kindSettings(stem.kind).label
    const f = Math.round((d / usable.length) * 90)
    onProgress(`解码 ${name}…`, f + 1)
    try {
      const audio = stem.file ? await decodeAudioFile(stem.file) : await decodeAudioPath(stem.path)
      const { notes } = await transcribeBuffer(audio, stem.kind, (message, percent) =>
        onProgress(
          `${name}：${message}`,
          Math.min(96, f + Math.round(((percent / 100) * 90) / usable.length)),
        ),
      )
      if (stem.kind === 'vocal') {
        vocalNotes = notes
        ;({ key, mode } = estimateKeyFromNotes(notes))
      }
      if (notes.length) tracks.push({ name, notes })
    } catch (e) {
      failures.push(`${name}（${e?.message ?? e}）`)
    }
  }
  if (options.ornamentVocal && vocalNotes?.length)
    tracks.push({ name: 'Vocal Fill', notes: ornamentVocal(vocalNotes, key, mode) })
  if (tracks.length === 0)
    throw new Error(
      '没有扒出可用音符。\n' +
        (failures.length
          ? failures.join('\n')
          : '请换人声 / 贝斯 / 吉他 / 钢琴轨；若波形几乎无声，请先确认分轨结果。'),
    )
  onProgress('完成', 100)
  const score = { state: 'complete', instruments: tracks }
  if (bpm !== undefined) score.bpm = bpm
  if (beats !== undefined) score.beats = beats
  return score
}
