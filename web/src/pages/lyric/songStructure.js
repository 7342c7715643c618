// The song as the lyric video sees it: loudness curves that drive the
// background while it plays, and sections, highlights and an energy curve
// on which the storyboard cuts its pictures.

export const SECTION_WORDS = { intro: '前奏', verse: '主歌', chorus: '副歌', break: '间奏' }

// The element at floor((count - 1) * q) of the ascending copy.
export function quantile(list, q) {
  if (!list.length) return 0
  const sorted = Float64Array.from(list).sort()
  return sorted[Math.floor((sorted.length - 1) * q)]
}

function normalise(list, ref) {
  const r = Math.max(0.0008, ref)
  for (let i = 0; i < list.length; i++) list[i] = Math.min(1.6, list[i] / r)
  return list
}

export function analyzeAudioDrive(samples, sampleRate) {
  const r = Math.max(8000, Number(sampleRate) || 44100)
  const hop = Math.max(256, Math.round(r / 40))
  const hopSeconds = hop / r
  const lowCoef = 1 - Math.exp((-2 * Math.PI * 160 * 2) / r)
  const midCoef = 1 - Math.exp((-2 * Math.PI * 3400 * 2) / r)
  const amp = []
  const low = []
  const mid = []
  const high = []
  let lo = 0
  let lm = 0
  let sx = 0
  let sl = 0
  let sm = 0
  let sh = 0
  let used = 0
  const close = () => {
    amp.push(Math.sqrt(sx / used))
    low.push(Math.sqrt(sl / used))
    mid.push(Math.sqrt(sm / used))
    high.push(Math.sqrt(sh / used))
    sx = sl = sm = sh = 0
    used = 0
  }
  for (let i = 0; i < samples.length; i += 2) {
    const x = samples[i]
    lo += lowCoef * (x - lo)
    lm += midCoef * (x - lm)
    const h = x - lm
    const m = x - lo - h
    sx += x * x
    sl += lo * lo
    sm += m * m
    sh += h * h
    used++
    if (used * 2 >= hop) close()
  }
  if (used > 0) close()
  if (amp.length === 0) [amp, low, mid, high].forEach((l) => l.push(0))
  for (const list of [amp, low, mid, high]) normalise(list, quantile(list, 0.92))
  const hit = amp.map((a, k) => (k === 0 ? 0 : Math.max(0, a - amp[k - 1])))
  normalise(hit, quantile(hit, 0.9))
  let held = 0
  for (let k = 0; k < hit.length; k++) hit[k] = held = Math.max(hit[k], 0.78 * held)
  const phase = [0]
  for (let k = 1; k < amp.length; k++)
    phase.push(phase[k - 1] + (0.04 + 1.7 * amp[k] + 0.8 * low[k]) * hopSeconds)
  const f32 = (l) => Float32Array.from(l)
  return {
    hop: hopSeconds,
    amp: f32(amp),
    low: f32(low),
    mid: f32(mid),
    high: f32(high),
    hit: f32(hit),
    phase: Float64Array.from(phase),
  }
}

const DRIVE_KEYS = ['amp', 'low', 'mid', 'high', 'hit', 'phase']

export function driveAt(features, t) {
  const n = features?.amp?.length ?? 0
  const sample = {}
  if (!features?.hop || n < 2) {
    for (const k of DRIVE_KEYS) sample[k] = features?.[k]?.[0] ?? 0
    return sample
  }
  const pos = Math.max(0, t) / features.hop
  const i = Math.min(Math.floor(pos), n - 2)
  const f = Math.min(1, Math.max(0, pos - i))
  for (const k of DRIVE_KEYS) sample[k] = features[k][i] + (features[k][i + 1] - features[k][i]) * f
  return sample
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v))

// Spans from one candidate list: a candidate starting within 2 s of the
// span's end extends it; the strongest candidate marks the span's peak.
export function mergeSpans(candidates) {
  const spans = []
  for (const c of [...candidates].sort((a, b) => a.start - b.start)) {
    const cur = spans[spans.length - 1]
    if (cur && c.start <= cur.end + 2) {
      cur.end = Math.max(cur.end, c.end)
      if (c.score > cur.peak) {
        cur.peak = c.score
        cur.peakTime = (c.start + c.end) / 2
      }
    } else {
      spans.push({ start: c.start, end: c.end, peak: c.score, peakTime: (c.start + c.end) / 2 })
    }
  }
  return spans
}

export function findLoudSpans(points) {
  const n = points.length
  if (n < 8) return []
  const smooth = points.map((_, i) => {
    let sum = 0
    let count = 0
    for (let j = Math.max(0, i - 3); j <= Math.min(n - 1, i + 3); j++) {
      sum += points[j].v
      count++
    }
    return sum / count
  })
  const sorted = [...smooth].sort((a, b) => a - b)
  const q = (p) => sorted[Math.min(n - 1, Math.floor(n * p))]
  const base = q(0.35)
  const threshold = Math.min(0.92, Math.max(base + 0.08, q(0.62)))
  const spans = []
  for (let i = 0; i < n; i++) {
    if (smooth[i] < threshold) continue
    let j = i
    let top = smooth[i]
    while (j + 1 < n && smooth[j + 1] >= 0.92 * threshold) top = Math.max(top, smooth[++j])
    const start = points[Math.max(0, i - 1)].t
    const end = points[Math.min(n - 1, j + 1)].t
    if (end - start >= 4) spans.push({ start, end, score: 1.2 + Math.max(0, top - base) })
    i = j
  }
  return spans
}

export function detectSongStructure(duration, lines, peaks) {
  const lastEnd = lines.length ? lines[lines.length - 1].end : 0
  const D = Math.max(Number(duration) || 0, lastEnd || 0, 1)
  const U = Math.max(1e-4, ...(peaks.length ? peaks : [0]))
  const peakAt = (t) =>
    peaks.length ? peaks[clamp(Math.floor((t / D) * peaks.length), 0, peaks.length - 1)] : 0
  const snap = (t) => {
    let best = null
    for (const l of lines) if (!best || Math.abs(l.start - t) < Math.abs(best - t)) best = l.start
    return best !== null && Math.abs(best - t) < 0.4 ? best : clamp(t, 0, D)
  }

  const energy = []
  for (let k = 0; k * 0.5 <= D + 0.01; k++) {
    const t = Math.min(k * 0.5, D)
    energy.push({ t, v: peakAt(t) / U })
  }

  const keyOf = (text) =>
    String(text ?? '')
      .replace(/\s+/g, '')
      .toLowerCase()
  const counts = new Map()
  for (const l of lines) {
    const key = keyOf(l.text)
    if (key.length >= 2) counts.set(key, (counts.get(key) ?? 0) + 1)
  }

  const windows = []
  for (let s = 0; s < D - 0.15; s += 2) {
    const e = Math.min(D, s + 2)
    let sum = 0
    let count = 0
    for (let u = s; u < e; u += 0.5) {
      sum += peakAt(u) / U
      count++
    }
    const E = count ? sum / count : 0
    let X = 0
    let B = 0
    for (const l of lines) {
      X += Math.max(0, Math.min(e, l.end) - Math.max(s, l.start))
      if (l.start >= s && l.start < e && (counts.get(keyOf(l.text)) ?? 0) >= 2) B = 1
    }
    windows.push({ start: s, end: e, score: 0.55 * E + 0.25 * Math.min(1, X / 2) + 0.35 * B })
  }

  let candidates = [...windows.filter((w) => w.score >= 0.72), ...findLoudSpans(energy)]
  if (candidates.length === 0 && windows.length) {
    const best = windows.map((w) => w.score).sort((a, b) => b - a)
    const bar = best[Math.max(1, Math.ceil(best.length * 0.2)) - 1]
    candidates = windows.filter((w) => w.score >= bar && w.score > 0.2)
  }

  const snapped = mergeSpans(candidates).map((span) => {
    const start = snap(span.start)
    let end = snap(span.end)
    if (end < start + 1.6) end = Math.min(D, start + Math.max(1.6, span.end - span.start))
    return { start, end, score: span.peak }
  })
  const hot = mergeSpans(snapped)
    .map((s) => ({ ...s, end: Math.min(D, Math.max(s.end, s.start + 1.6)) }))
    .filter((s) => s.end - s.start >= 1.2)

  const sections = []
  const add = (kind, start, end) => sections.push({ kind, start, end })
  const A = lines.length ? Math.min(...lines.map((l) => l.start)) : D
  let y = 0
  if (lines.length && A >= 2.4) {
    const v = Math.min(D, snap(A) || A)
    if (v > 1.2) {
      add('intro', 0, v)
      y = v
    }
  }
  for (let guard = 0; guard < 80 && y < D - 0.25; guard++) {
    const span = hot.find((s) => y >= s.start - 0.08 && y < s.end - 0.3)
    if (span) {
      add('chorus', y, Math.min(D, Math.max(span.end, y + 1.5)))
    } else {
      let E = hot.find((s) => s.start > y + 0.25)?.start ?? D
      if (E <= y + 0.4) E = Math.min(D, y + 1.5)
      const sung = lines.some((l) => l.start < E - 0.05 && l.end > y + 0.15)
      const quiet = peakAt((y + E) / 2) / U < 0.38
      add(!sung && E - y >= 3.2 && quiet ? 'break' : 'verse', y, Math.min(D, E))
    }
    y = sections[sections.length - 1].end
  }
  if (sections.length) sections[sections.length - 1].end = D
  else add('verse', 0, D)
  const merged = []
  for (const s of sections) {
    const prev = merged[merged.length - 1]
    if (prev && prev.kind === s.kind) prev.end = s.end
    else merged.push(s)
  }

  const marks = []
  for (const s of hot) {
    const strength = Math.min(1.4, Math.max(0, s.peak)) / 1.4
    marks.push({ time: clamp(s.start, 0, D), strength })
    if (s.peakTime > s.start + 1.8 && s.peakTime < s.end - 1) marks.push({ time: s.peakTime, strength })
  }
  marks.sort((a, b) => a.time - b.time)
  const kept = []
  for (const m of marks) {
    const prev = kept[kept.length - 1]
    if (prev && m.time - prev.time < 1.25) prev.strength = Math.max(prev.strength, m.strength)
    else kept.push({ ...m })
  }

  return {
    duration: D,
    sections: merged.map((s, i) => ({ id: `sec-${i}`, ...s })),
    highlights: kept.map((m, i) => ({ id: `hi-${i}`, time: m.time, strength: m.strength, on: true })),
    energy,
  }
}
