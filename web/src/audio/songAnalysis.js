// Song analysis: tempo, key and beats come from the analysis worker; the
// energy per bar, the sections, the texture and the cue point are computed
// here from the worker's 44.1 kHz mono samples.
import { channelsOf, isPcmAudio } from './audioDecode.js'
import { timed } from '../frame/phaseTiming.js'
import { afterNextPaint } from '../frame/pageTurns.js'
import { postInPieces } from './samplePieces.js'
import { ENV_RATE, envelope11k } from './analysis/envelope.js'
import { onCancel, WorkCancelled } from './workCancel.js'

export { envelope11k }

export const ANALYSIS_TIMEOUT_MS = 180000
const MAX_SECONDS = 480

export function startAnalysisWorker() {
  return new Worker(new URL('./analysis/analysisWorker.js', import.meta.url), { type: 'module' })
}

// After the next frame's drawing (or its time limit where the window is not
// drawn), and a little later still.
const nextFrame = () => afterNextPaint().then(() => new Promise((resolve) => setTimeout(resolve, 16)))

// Posts the channels (at most `limit` samples of each, in pieces) and then
// the request, and settles on the worker's first answer that is not
// progress; the worker is ended then, when the time runs out, or when
// `signal` (the page's work scope) is aborted.
export function askWorker(
  request,
  { channels, limit },
  onProgress,
  { createWorker = startAnalysisWorker, timeoutMs = ANALYSIS_TIMEOUT_MS, handOver = false, signal } = {},
) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(new WorkCancelled())
      return
    }
    let worker
    try {
      worker = createWorker()
    } catch (e) {
      reject(new Error(e?.message || '分析线程启动失败'))
      return
    }
    let settled = false
    let stopListening = () => {}
    const finish = (fn, value) => {
      if (settled) return
      settled = true
      clearTimeout(timer)
      stopListening()
      try {
        worker.terminate()
      } catch {
        // already gone
      }
      fn(value)
    }
    const timer = setTimeout(() => finish(reject, new Error('分析超时。请先用较短片段再试。')), timeoutMs)
    stopListening = onCancel(signal, () => finish(reject, new WorkCancelled()))
    worker.onmessage = (event) => {
      const m = event.data ?? {}
      if (m.type === 'progress') {
        onProgress(m.message || '分析中…', Number(m.percent) || 0)
        return
      }
      if (m.type === 'error') finish(reject, new Error(m.message || '分析失败'))
      else if (m.type === 'done' && m.result && m.samples44100) finish(resolve, m)
      else finish(reject, new Error('分析失败'))
    }
    worker.onerror = (e) => {
      e?.preventDefault?.()
      finish(reject, new Error(e?.message || '分析线程启动失败'))
    }
    timed('analysis: post request', () => postInPieces(worker, channels, limit, { handOver }))
      .then((pieces) => settled || worker.postMessage({ ...request, pieces }))
      .catch((e) => finish(reject, new Error(e?.message || '分析线程启动失败')))
  })
}

const rmsOf = (x, a, b) => {
  const from = Math.max(0, a)
  const to = Math.min(x.length, b)
  let s = 0
  for (let i = from; i < to; i++) s += x[i] * x[i]
  return to > from ? Math.sqrt(s / (to - from)) : 0
}
const mean = (xs) => (xs.length ? xs.reduce((s, v) => s + v, 0) / xs.length : 0)
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v))

export function energyByBar(env, bpm) {
  const barSamples = Math.max(1, Math.round((240 / bpm) * ENV_RATE))
  const bars = Math.max(1, Math.floor(env.length / barSamples))
  const e = Array.from({ length: bars }, (_, i) => rmsOf(env, i * barSamples, (i + 1) * barSamples))
  const top = Math.max(1e-8, ...e)
  return e.map((v) => clamp(v / top, 0, 1))
}

export function phraseBarsOf(e) {
  if (e.length < 24) return 8
  const corr = (lag) => mean(e.slice(0, e.length - lag).map((v, o) => v * e[o + lag]))
  return corr(16) > 1.05 * corr(8) ? 16 : 8
}

export function sectionsOf(e, phrase) {
  const n = e.length
  const smooth = e.map((_, i) => mean(e.slice(Math.max(0, i - 2), Math.min(n, i + 3))))
  const m = mean(smooth)
  const roles = e.map((_, i) => {
    const around = mean(smooth.slice(Math.max(0, i - 3), Math.min(n, i + 4)))
    return around >= m + 0.14 ? 'peak' : around <= m - 0.18 ? 'low' : 'rise'
  })
  let segs = []
  for (let i = 0; i < n; i++) {
    const last = segs[segs.length - 1]
    if (last && last.role === roles[i]) {
      last.count++
      last.sum += e[i]
    } else segs.push({ start: i, count: 1, role: roles[i], sum: e[i] })
  }
  segs = segs.map((s) => ({ ...s, energy: s.sum / s.count }))
  const merged = []
  for (const s of segs) {
    const prev = merged[merged.length - 1]
    if (prev && s.count < Math.max(2, phrase / 4)) {
      prev.count += s.count
      prev.energy = (prev.energy + s.energy) / 2
    } else merged.push({ ...s })
  }
  const half = phrase / 2
  const out = []
  let cursor = 0
  for (const s of merged) {
    if (cursor >= n) break
    const len = Math.max(half, Math.round(s.count / half) * half)
    const count = Math.min(len, n - cursor)
    out.push({
      startBar: cursor,
      barCount: count,
      role: s.role,
      energy: mean(e.slice(cursor, cursor + count)),
    })
    cursor += count
  }
  if (cursor < n)
    out.push({
      startBar: cursor,
      barCount: n - cursor,
      role: out[out.length - 1]?.role ?? 'low',
      energy: mean(e.slice(cursor)),
    })
  return out
}

export function textureOf(env, e, bpm) {
  const beat = Math.round((60 / bpm) * ENV_RATE)
  const step = Math.max(1, Math.round(beat / 4))
  let on = 0
  let off = 1e-8
  const pulseEnd = Math.min(env.length, 256 * beat)
  for (let pos = 0; pos < pulseEnd; pos += step) {
    const r = rmsOf(env, pos, pos + step)
    if (Math.round(pos / step) % 4 === 0) on += r
    else off += r
  }
  let tRise = 0
  let cRise = 1e-8
  let prevT = null
  let prevC = null
  const bassEnd = Math.min(env.length, 90 * ENV_RATE)
  for (let a = 0; a + 1 <= bassEnd; a += 1024) {
    const b = Math.min(bassEnd, a + 1024)
    const c = rmsOf(env, a, b)
    let y = 0
    let s = 0
    for (let i = a; i < b; i++) {
      y = 0.9 * y + 0.1 * env[i]
      s += y * y
    }
    const t = Math.sqrt(s / (b - a))
    if (prevT !== null) {
      tRise += Math.max(0, t - prevT)
      cRise += Math.max(0, c - prevC)
    }
    prevT = t
    prevC = c
  }
  const changes = e.slice(1).map((v, i) => Math.abs(v - e[i]))
  return {
    bassDensity: clamp(tRise / cRise, 0.15, 0.95),
    harmonicRhythm: clamp(0.5 + 2.4 * mean(changes), 0.4, 2),
    brightness: clamp(mean(e.slice(Math.floor(0.4 * e.length))), 0.08, 0.95),
    pulseStraightness: clamp(on / (on + off), 0.15, 0.98),
  }
}

// Where a DJ would start: a bar line near the start, on the beats or, when
// the off-beats are clearly louder, half a beat later.
export function cuePoint(samples, beats, bpm) {
  if (!beats.length) return 0
  const period = 60 / Math.max(60, bpm)
  let shifted = beats
  if (samples.length > 44100) {
    const half = Math.round(0.016 * 44100)
    const energyAt = (t) => rmsOf(samples, Math.round(t * 44100) - half, Math.round(t * 44100) + half)
    const first = beats.slice(0, Math.min(48, beats.length))
    const onBeat = first.reduce((s, b) => s + energyAt(b), 0)
    const offBeat = first.reduce((s, b) => s + energyAt(b + period / 2), 0)
    if (offBeat > 1.08 * onBeat) shifted = beats.map((b) => b + period / 2)
  }
  const i = shifted.findIndex((b) => b >= 0.1)
  const cue = i < 0 ? Math.max(0, shifted[0]) : shifted[Math.floor(i / 4) * 4]
  return Number.isFinite(cue) ? Math.max(0, cue) : 0
}

// With `handOver` the caller keeps nothing of `audio`: samples read from a
// WAV file go to the worker as they are, without the copy (40 MB of fresh
// memory filled on the page's thread for a 4-minute song).
export async function analyzeSong(audio, progress = () => {}, { handOver = false, ...workerOptions } = {}) {
  progress('启动后台分析线程…', 4)
  await nextFrame()
  const rate = audio.sampleRate
  const duration = audio.duration
  progress('拷贝分析窗口到后台…', 4)
  const done = await timed('analysis: worker', () =>
    askWorker(
      { type: 'run', sampleRate: rate },
      { channels: channelsOf(audio), limit: Math.floor(MAX_SECONDS * rate) },
      progress,
      { ...workerOptions, handOver: handOver && isPcmAudio(audio) },
    ),
  )
  const { key, mode } = done.result
  // A tempo of 0 (or none) would divide by zero below: such a song is read
  // at the worker's own default tempo.
  const bpm = Number(done.result.bpm) > 0 ? Math.round(Number(done.result.bpm)) : 120
  const beats = Array.isArray(done.result.beats) ? done.result.beats : []
  const samples = done.samples44100
  progress('能量曲线与段落…', 90)
  await nextFrame()
  // The worker sends the envelope with the samples; a worker that does not
  // leaves it to be made here.
  const env = done.envelope11k ?? timed('analysis: envelope', () => envelope11k(samples))
  const energy = energyByBar(env, bpm)
  const phraseBars = phraseBarsOf(energy)
  const sections = sectionsOf(energy, phraseBars)
  progress('织体统计…', 96)
  await nextFrame()
  const texture = textureOf(env, energy, bpm)
  progress('完成', 100)
  const analysis = {
    bpm,
    key,
    mode,
    timeSignature: '4/4',
    phraseBars,
    barCount: energy.length,
    durationSec: duration,
    energyByBar: energy,
    sections,
    texture,
    cueSec: cuePoint(samples, beats, bpm),
  }
  if (beats.length >= 4) analysis.beatsSec = beats
  return analysis
}
