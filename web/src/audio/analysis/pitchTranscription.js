// Transcription of one stem with Essentia's pitch tracking: chords from
// spectral peaks on a beat grid, bass from onsets, melodies from a
// continuous pitch track.
import { foldInto, foldNear, hzToMidi, snapToScale, upperMedian } from '../musicTheory.js'
import { alignToBeats, beatGrid, removeOverlaps } from '../noteEdits.js'
import { pitchYin, spectralPeaks } from './essentiaCalls.js'

const SR = 44100

export const KIND_PARAMS = {
  bass: {
    lowHz: 35,
    highHz: 180,
    lo: 28,
    hi: 48,
    gridPerBeat: 2,
    frame: 4096,
    hop: 2048,
    tol: 0.1,
    minConf: 0.22,
    minNote: 0.08,
    change: 1.05,
  },
  vocal: {
    lowHz: 80,
    highHz: 1100,
    lo: 48,
    hi: 84,
    gridPerBeat: 4,
    frame: 2048,
    hop: 256,
    tol: 0.12,
    minConf: 0.28,
    minNote: 0.06,
    change: 0.55,
  },
  chords: {
    lowHz: 65,
    highHz: 1800,
    lo: 36,
    hi: 84,
    gridPerBeat: 2,
    frame: 2048,
    hop: 512,
    tol: 0.2,
    minConf: 0.2,
    minNote: 0.08,
    change: 0.7,
  },
  other: {
    lowHz: 100,
    highHz: 2000,
    lo: 48,
    hi: 96,
    gridPerBeat: 4,
    frame: 2048,
    hop: 256,
    tol: 0.12,
    minConf: 0.26,
    minNote: 0.05,
    change: 0.55,
  },
}
export const kindParams = (kind) => KIND_PARAMS[kind] ?? KIND_PARAMS.other

const rms = (x, from, to) => {
  let s = 0
  const a = Math.max(0, from)
  const b = Math.min(x.length, to)
  for (let i = a; i < b; i++) s += x[i] * x[i]
  return b > a ? Math.sqrt(s / (b - a)) : 0
}

function onePole(x, cut, highPass) {
  const rc = 1 / (2 * Math.PI * cut)
  const dt = 1 / SR
  const out = new Float32Array(x.length)
  if (highPass) {
    const a = rc / (rc + dt)
    let y = 0
    let prev = 0
    for (let i = 0; i < x.length; i++) {
      y = a * (y + x[i] - prev)
      prev = x[i]
      out[i] = y
    }
  } else {
    const a = dt / (rc + dt)
    let y = 0
    for (let i = 0; i < x.length; i++) out[i] = y += a * (x[i] - y)
  }
  return out
}

function chordNotes(ess, x, ctx, progress) {
  progress('切分网格，提取和弦音…', 36)
  const beatSec = 60 / ctx.bpm
  let starts
  if (ctx.beats.length >= 4) starts = beatGrid(ctx.beats, 2, x.length / SR).filter((t) => t * SR < x.length)
  else {
    starts = []
    for (let t = 0; t * SR < x.length; t += beatSec / 2) starts.push(t)
  }
  const slices = starts.map((t, i) => {
    const a = Math.round(t * SR)
    const b = i + 1 < starts.length ? Math.round(starts[i + 1] * SR) : a + Math.round(beatSec * SR)
    return { a, b: Math.min(b, x.length), t, len: (b - a) / SR }
  })
  const levels = slices.map((s) => rms(x, s.a, s.b))
  const loudest = Math.max(0, ...levels)
  const notes = []
  slices.forEach((s, i) => {
    if ((i + 1) % 24 === 0)
      progress(`和弦片 ${i + 1}/${slices.length}…`, 40 + Math.round(((i + 1) / slices.length) * 50))
    if (s.b - s.a < 256 || levels[i] < 0.14 * loudest || loudest <= 0) return
    const n = Math.min(4096, s.b - s.a) & ~1
    if (n < 1024) return
    const freqs = spectralPeaks(ess, x.subarray(s.a, s.a + n), { maxHz: 1800, maxPeaks: 6, minHz: 70 })
    const classes = []
    for (const f of freqs) {
      if (f < 70) continue
      const c = ((Math.round(hzToMidi(f)) % 12) + 12) % 12
      if (!classes.includes(c)) classes.push(c)
      if (classes.length === 4) break
    }
    for (const c of classes)
      notes.push({
        pitch: snapToScale(60 + c, ctx.key, ctx.mode, 0.8),
        start: s.t,
        end: s.t + s.len * 0.92,
        velocity: Math.round(48 + Math.min(1, levels[i] / loudest) * 72),
      })
  })
  return removeOverlaps(notes, 'harmony')
}

// Bass frequencies heard an octave or a twelfth too high are brought down.
export function correctBassOctave(f) {
  let g = f
  while (g > 260 && g / 3 >= 32) g /= 3
  while (g > 175 && g / 2 >= 32) g /= 2
  if (g < 32) g *= 2
  return g < 32 || g > 240 ? f : g
}

function bassNotes(ess, x, ctx, p, progress) {
  progress('按音头切分贝斯…', 36)
  const F = 512
  const frames = Math.floor(x.length / F)
  const env = new Float32Array(frames)
  for (let i = 0; i < frames; i++) env[i] = (i ? 0.35 * env[i - 1] : 0) + 0.65 * rms(x, i * F, (i + 1) * F)
  const maxEnv = Math.max(0, ...env)
  const localMax = (i) => {
    let m = 0
    for (let j = Math.max(0, i - 172); j <= Math.min(frames - 1, i + 172); j += 2) m = Math.max(m, env[j])
    return m
  }
  const minGap = Math.max(2, Math.round(((30 / ctx.bpm) * 0.55 * SR) / F))
  const peaks = []
  for (let i = 2; i < frames - 2; i++) {
    const v = env[i]
    if (v < env[i - 1] || v < env[i - 2] || v < env[i + 1] || v < env[i + 2]) continue
    if (v < Math.max(0.012 * maxEnv, 0.22 * localMax(i)) || v <= 0) continue
    const prev = peaks[peaks.length - 1]
    if (prev !== undefined && i - prev < minGap) {
      if (v > env[prev]) peaks[peaks.length - 1] = i
    } else peaks.push(i)
  }
  const yinAt = (frame) => {
    const a = frame * F
    const seg = x.subarray(a, Math.min(x.length, a + 4096))
    if (seg.length < 1024) return null
    const r = pitchYin(ess, seg.length % 2 ? seg.subarray(0, seg.length - 1) : seg, {
      minHz: 30,
      maxHz: 520,
      tolerance: p.tol,
    })
    if (!(r.pitch >= 28 && r.confidence >= 0.15)) return null
    const f = correctBassOctave(r.pitch)
    return f >= p.lowHz && f <= p.highHz ? f : null
  }
  const notes = []
  let lastPitch = (p.lo + p.hi) / 2
  peaks.forEach((pk, k) => {
    if ((k + 1) % 16 === 0)
      progress(`贝斯音头 ${k + 1}/${peaks.length}…`, 40 + Math.round(((k + 1) / peaks.length) * 48))
    const f = yinAt(pk) ?? yinAt(pk + 2)
    let pitch = f ? hzToMidi(f) : lastPitch
    pitch = foldInto(snapToScale(pitch, ctx.key, ctx.mode, 1.05), p.lo, p.hi)
    lastPitch = pitch
    const pv = env[pk]
    const prevPeak = k > 0 ? peaks[k - 1] : -1
    const nextPeak = k + 1 < peaks.length ? peaks[k + 1] : frames
    let s = pk
    while (s > pk - 6 && s - 1 > prevPeak && s - 1 >= 0 && env[s - 1] >= 0.38 * pv) s--
    let e = pk + 1
    while (e < nextPeak && env[e] >= 0.32 * pv) e++
    const start = (s * F) / SR
    let end = Math.max((e * F) / SR, start + F / SR)
    if (nextPeak < frames) end = Math.min(end, (nextPeak * F) / SR - 0.012)
    if (end <= start) end = start + F / SR
    notes.push({ pitch, start, end, velocity: Math.round(52 + Math.min(1, pv / maxEnv) * 70) })
  })
  return cleanBass(notes, p)
}

function cleanBass(input, p) {
  const notes = input
    .map((n) => ({ ...n, pitch: foldInto(n.pitch, p.lo, p.hi) }))
    .sort((a, b) => a.start - b.start)
  const kept = notes.filter((n, i) => {
    if (n.end - n.start >= 0.2 || i === 0 || i + 1 === notes.length) return true
    const [a, b] = [notes[i - 1].pitch, notes[i + 1].pitch]
    return !(Math.abs(n.pitch - a) >= 5 && Math.abs(n.pitch - b) >= 5 && Math.abs(a - b) <= 3)
  })
  const out = []
  for (const n of kept) {
    const prev = out[out.length - 1]
    if (prev && prev.end - n.start > 0.02 && Math.abs(prev.pitch - n.pitch) <= 0.6) {
      prev.end = Math.max(prev.end, n.end)
      continue
    }
    if (prev && Math.abs(n.pitch - prev.pitch) >= 8) n.pitch = foldNear(n.pitch, prev.pitch)
    out.push(n)
  }
  return out
}

function melodyNotes(ess, x, p, progress) {
  progress('连续音高跟踪（PitchYin）…', 36)
  let loudest = 0
  for (let a = 0; a + p.frame <= x.length; a += Math.max(p.hop, 2048))
    loudest = Math.max(loudest, rms(x, a, a + p.frame))
  const count = x.length >= p.frame ? Math.floor((x.length - p.frame) / p.hop) + 1 : 0
  const pitches = new Array(count).fill(null)
  const levels = new Float32Array(count)
  for (let i = 0; i < count; i++) {
    if (i % 96 === 0) progress(`PitchYin ${i}/${count}…`, 40 + Math.round((i / count) * 45))
    const a = i * p.hop
    levels[i] = rms(x, a, a + p.frame)
    if (loudest <= 0 || levels[i] < 0.1 * loudest) continue
    const r = pitchYin(ess, x.subarray(a, a + p.frame), { minHz: p.lowHz, maxHz: p.highHz, tolerance: p.tol })
    if (r.confidence >= p.minConf && r.pitch >= 28 && r.pitch >= p.lowHz && r.pitch <= p.highHz)
      pitches[i] = hzToMidi(r.pitch)
  }
  progress('平滑轨迹并锁定音区…', 88)
  const valid = pitches.filter((v) => v !== null)
  const centre = upperMedian(valid)
  const smooth = new Array(count).fill(null)
  let prev = null
  for (let i = 0; i < count; i++) {
    if (pitches[i] === null) continue
    const near = pitches.slice(Math.max(0, i - 2), i + 3).filter((v) => v !== null)
    let v = foldNear(upperMedian(near), centre)
    if (prev !== null) v = foldNear(v, prev)
    v = foldInto(v, p.lo, p.hi)
    smooth[i] = prev = v
  }
  const runs = []
  let run = null
  const close = () => {
    if (run) runs.push(run)
    run = null
  }
  for (let i = 0; i < count; i++) {
    const v = smooth[i]
    if (v === null) {
      close()
      continue
    }
    if (!run) {
      run = { first: i, last: i, sum: v, n: 1, level: levels[i] }
      continue
    }
    const mean = run.sum / run.n
    if (Math.abs(v - mean) >= p.change) {
      const next = smooth[i + 1]
      if (next !== null && next !== undefined && Math.abs(next - mean) < p.change) continue
      close()
      run = { first: i, last: i, sum: v, n: 1, level: levels[i] }
      continue
    }
    run.last = i
    run.sum += v
    run.n++
    run.level += levels[i]
  }
  close()
  const notes = []
  for (const r of runs) {
    const len = ((r.last - r.first + 1) * p.hop) / SR
    if (len < p.minNote) continue
    const start = (r.first * p.hop) / SR
    notes.push({
      pitch: foldInto(r.sum / r.n, p.lo, p.hi),
      start,
      end: start + len * 0.96,
      velocity: Math.round(48 + Math.min(1, r.level / r.n / loudest) * 72),
    })
  }
  const weighted = notes.flatMap((n) => Array(Math.max(1, Math.round((n.end - n.start) * 20))).fill(n.pitch))
  const middle = upperMedian(weighted)
  for (const n of notes) n.pitch = foldInto(foldNear(n.pitch, middle), p.lo, p.hi)
  for (let i = 1; i < notes.length; i++)
    notes[i].pitch = foldInto(foldNear(notes[i].pitch, notes[i - 1].pitch), p.lo, p.hi)
  return removeOverlaps(notes, 'mono', 0.14)
}

// ctx: { key, mode, bpm, beats }. The signal is mono at 44.1 kHz.
export function transcribeSignal(ess, x, kind, ctx, progress) {
  const p = kindParams(kind)
  let notes
  if (kind === 'chords') notes = chordNotes(ess, x, ctx, progress)
  else if (kind === 'bass')
    notes = bassNotes(ess, onePole(onePole(x, 28, true), 180, false), ctx, p, progress)
  else notes = melodyNotes(ess, x, p, progress)
  const bass = kind === 'bass'
  notes = notes.map((n) => {
    let pitch = snapToScale(n.pitch, ctx.key, ctx.mode, bass ? 1.05 : 0.8)
    if (bass) pitch = foldInto(pitch, p.lo, p.hi)
    return { ...n, pitch: Math.round(pitch) }
  })
  if (bass) {
    const med = upperMedian(notes.map((n) => n.pitch))
    let c = med === undefined ? 36 : Math.floor(med / 12) * 12
    if (c + 11 < p.lo) c += 12
    else if (c > p.hi) c -= 12
    notes = notes.map((n) => ({ ...n, pitch: Math.min(108, Math.max(21, c + (((n.pitch % 12) + 12) % 12))) }))
  } else if (ctx.beats.length >= 4) {
    notes = alignToBeats(notes, ctx.beats, 4, x.length / SR)
  } else {
    const step = 60 / ctx.bpm / 4
    notes = notes.map((n) => {
      const start = Math.round(n.start / step) * step
      return { ...n, start, end: start + Math.max(1, Math.round((n.end - n.start) / step)) * step }
    })
  }
  return removeOverlaps(notes, kind === 'chords' ? 'harmony' : 'mono', bass ? 0 : 0.14)
}
