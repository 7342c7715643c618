// The analysis worker's requests, apart from the worker itself so that they
// can run anywhere Essentia can be loaded. post(message, transfer) answers.
import { resampleMono } from '../resample.js'
import { keyOf, rhythm } from './essentiaCalls.js'
import { transcribeSignal } from './pitchTranscription.js'
import { cleanBeats, keyFromDetector, tempoFromBeats } from './tempo.js'
import { envelope11k } from './envelope.js'

const SR = 44100

function usable(msg) {
  return (
    msg &&
    Array.isArray(msg.channels) &&
    msg.channels.length > 0 &&
    Number(msg.sampleRate) > 0 &&
    (msg.type === 'run' || (msg.type === 'transcribe' && msg.kind))
  )
}

async function run(msg, post, loadEssentia) {
  const progress = (message, percent) => post({ type: 'progress', message, percent })
  progress('准备分析音频…', 6)
  const inputSec = msg.channels[0].length / msg.sampleRate
  const seconds = Math.min(480, Math.max(12, inputSec))
  const mono = resampleMono(msg.channels, msg.sampleRate, SR, seconds, (done, total) =>
    progress(
      `准备音频 ${Math.min(24, Math.round((done / total) * 24))}%…`,
      4 + Math.round((done / total) * 20),
    ),
  )
  progress('加载 Essentia…', 28)
  const ess = await loadEssentia()
  progress('BPM / 拍点（RhythmExtractor2013）…', 36)
  const beats = cleanBeats(rhythm(ess, mono).ticks)
  const bpm = tempoFromBeats(beats)
  progress('调性（KeyExtractor）…', 72)
  const k = keyOf(ess, mono)
  const { key, mode } = keyFromDetector(k.key, k.scale)
  progress('节拍分析完成', 86)
  const env = envelope11k(mono)
  post({ type: 'done', result: { bpm, key, mode, beats }, samples44100: mono, envelope11k: env }, [
    mono.buffer,
    env.buffer,
  ])
}

async function transcribe(msg, post, loadEssentia) {
  const progress = (message, percent) => post({ type: 'progress', message, percent })
  progress('准备分轨（连续音高跟踪）…', 6)
  const inputSec = msg.channels[0].length / msg.sampleRate
  const seconds = Number(msg.maxSec) > 0 ? Number(msg.maxSec) : Math.max(1, inputSec)
  const x = resampleMono(msg.channels, msg.sampleRate, SR, seconds, (done, total) =>
    progress(`准备音频 ${Math.round((done / total) * 16)}%…`, 4 + Math.round((done / total) * 14)),
  )
  let mean = 0
  for (const v of x) mean += v
  mean /= x.length || 1
  let peak = 0
  for (let i = 0; i < x.length; i++) peak = Math.max(peak, Math.abs((x[i] -= mean)))
  if (peak > 0) for (let i = 0; i < x.length; i++) x[i] *= 0.9 / peak
  const ess = await loadEssentia()

  let beats = (Array.isArray(msg.beats) ? msg.beats : []).map(Number).filter((b) => b >= 0)
  const given = Number(msg.bpm)
  let bpm = given >= 60 && given <= 220 ? given : null
  if (beats.length < 4) {
    progress('测 BPM / 拍点…', 22)
    beats = cleanBeats(rhythm(ess, x).ticks)
  }
  if (bpm === null) bpm = tempoFromBeats(cleanBeats(beats))

  progress('检测调性…', 30)
  let key = 0
  let mode = 'minor'
  if (msg.key !== undefined && msg.key !== null && Number.isFinite(Number(msg.key))) {
    key = ((Math.round(Number(msg.key)) % 12) + 12) % 12
    mode = msg.mode === 'major' ? 'major' : 'minor'
  } else {
    try {
      const k = keyOf(ess, x)
      ;({ key, mode } = keyFromDetector(k.key, k.scale))
    } catch {
      key = 0
      mode = 'minor'
    }
  }
  const notes = transcribeSignal(ess, x, msg.kind, { key, mode, bpm, beats }, progress)
  progress('扒谱完成', 96)
  post({ type: 'done', result: { notes, key, mode, bpm, beats } })
}

// Handles one request; requests that cannot be served get no answer.
export async function handleAnalysisRequest(msg, post, loadEssentia) {
  if (!usable(msg)) return
  try {
    if (msg.type === 'run') await run(msg, post, loadEssentia)
    else await transcribe(msg, post, loadEssentia)
  } catch (e) {
    post({ type: 'error', message: String(e?.message ?? e) })
  }
}
