// A bass line locked to eighths and the reference's key, and one
// three-note chord a bar, taken from notes transcribed in the page.
import { scaleSteps } from '../../../audio/musicTheory.js'
import { decodeAudioPath, transcribeBuffer, transcribeBufferKinds } from '../../../audio/transcribeStem.js'
import { isCancelled } from '../../../audio/workCancel.js'

const BASS_LOW = 28
const BASS_HIGH = 72
const CHORD_BASE = 60
const CHORD_VELOCITY = 68
const BASS_MIN_VELOCITY = 70

const tempoOf = (analysis) => Math.max(60, Number(analysis?.bpm) || 128)
const pc = (p) => ((Math.round(p) % 12) + 12) % 12
const overlap = (a0, a1, b0, b1) => Math.max(0, Math.min(a1, b1) - Math.max(a0, b0))

export function barGrid(analysis) {
  const bars = Math.max(8, Number(analysis?.barCount) || 8)
  const barLen = 240 / tempoOf(analysis)
  return Array.from({ length: bars + 1 }, (_, i) => i * barLen)
}

export function cleanNotes(notes) {
  return (notes ?? [])
    .filter(
      (n) => n && Number.isFinite(typeof n.pitch === 'string' ? Number(n.pitch) : n.pitch) && n.end > n.start,
    )
    .map((n) => ({
      pitch: Math.round(Number(n.pitch)),
      start: n.start,
      end: n.end,
      velocity: Math.min(127, Math.max(1, Number(n.velocity) || 80)),
    }))
}

export function snapToKey(pitch, key = 0, mode = 'minor') {
  let s = Math.round(pitch)
  while (s > BASS_HIGH) s -= 12
  while (s < BASS_LOW) s += 12
  const d = (((s - key) % 12) + 12) % 12
  let best = 0
  let bestDist = Infinity
  for (const degree of scaleSteps(mode)) {
    const raw = Math.abs(d - degree)
    const dist = Math.min(raw, 12 - raw)
    if (dist < bestDist) {
      best = degree
      bestDist = dist
    }
  }
  if (bestDist === 1) {
    const target = (((key + best) % 12) + 12) % 12
    s += target - pc(s)
    if (s - pitch > 6) s -= 12
    if (pitch - s > 6) s += 12
  }
  return s
}

export function bassLine(notes, analysis) {
  const step = 60 / tempoOf(analysis) / 2
  const slots = Math.max(8, Math.ceil((Number(analysis?.durationSec) || 180) / step))
  const best = new Array(slots).fill(null)
  for (const n of notes ?? []) {
    const slot = Math.min(slots - 1, Math.max(0, Math.round(n.start / step)))
    const velocity = Number(n.velocity) || 80
    const candidate = {
      pitch: snapToKey(n.pitch, Number(analysis?.key) || 0, analysis?.mode),
      velocity,
      weight: velocity * Math.max(0.04, n.end - n.start),
    }
    if (!best[slot] || candidate.weight > best[slot].weight) best[slot] = candidate
  }
  const out = []
  best.forEach((c, slot) => {
    if (!c) return
    const t = slot * step
    const last = out[out.length - 1]
    if (last && last.pitch === c.pitch && t - last.end < 0.6 * step) {
      last.end = t + 0.72 * step
      last.velocity = Math.max(last.velocity, c.velocity)
    } else {
      out.push({
        pitch: c.pitch,
        start: t,
        end: t + 0.72 * step,
        velocity: Math.max(BASS_MIN_VELOCITY, c.velocity),
      })
    }
  })
  return out
}

export function barChords(harmony, analysis, bass) {
  const grid = barGrid(analysis)
  let previous = [0, 3, 7]
  const out = []
  for (let b = 0; b + 1 < grid.length; b++) {
    const b0 = grid[b]
    const b1 = grid[b + 1]
    const bassNote = (bass ?? []).find((n) => overlap(n.start, n.end, b0, b1) > 0.01)
    const root = bassNote ? pc(bassNote.pitch) : previous[0]
    const weights = new Array(12).fill(0)
    for (const n of harmony ?? []) {
      const o = overlap(n.start, n.end, b0, b1)
      if (o > 0.02) weights[pc(n.pitch)] += o * (Number(n.velocity) || 80)
    }
    let pcs = weights
      .map((w, p) => ({ w, p }))
      .filter((x) => x.w > 0)
      .sort((x, y) => y.w - x.w || x.p - y.p)
      .slice(0, 3)
      .map((x) => x.p)
    if (!pcs.includes(root)) pcs = [root, ...pcs].slice(0, 3)
    if (pcs.length < 2) pcs = [root, previous[1], previous[2]]
    if (pcs.length < 3) {
      if (!pcs.includes((root + 3) % 12) && !pcs.includes((root + 4) % 12)) pcs.push((root + 3) % 12)
      if (pcs.length < 3) pcs.push((root + 7) % 12)
    }
    previous = pcs
    const unit = (b1 - b0) / 8
    for (const p of pcs) {
      const start = b0 + 2 * unit
      out.push({ pitch: CHORD_BASE + p, start, end: start + 1.6 * unit, velocity: CHORD_VELOCITY })
    }
  }
  return out
}

function scoreOf(parts, analysis) {
  return {
    state: 'complete',
    instruments: parts.filter(([, notes]) => notes.length > 0).map(([name, notes]) => ({ name, notes })),
    bpm: analysis?.bpm,
    beats: analysis?.beatsSec,
  }
}

// A failed transcription leaves its part empty; the flow goes on. A
// cancelled one ends the flow.
async function transcribePart(audio, kind, label, from, span, progress, signal) {
  try {
    const { notes } = await transcribeBuffer(
      audio,
      kind,
      (text, p) => progress(`${label} ${text ?? ''}`, from + Math.round(((Number(p) || 0) / 100) * span)),
      { signal },
    )
    return cleanNotes(notes)
  } catch (e) {
    if (isCancelled(e)) throw e
    return []
  }
}

async function transcribeFile(path, kind, label, from, span, progress, signal) {
  let audio
  try {
    audio = await decodeAudioPath(path, { signal })
  } catch (e) {
    if (isCancelled(e)) throw e
    return []
  }
  return transcribePart(audio, kind, label, from, span, progress, signal)
}

function linesOf(bassNotes, harmonyNotes, analysis) {
  const bass = bassLine(bassNotes, analysis)
  const chords = barChords(harmonyNotes.length > 0 ? harmonyNotes : bassNotes, analysis, bass)
  return { bass, chords }
}

// The bass and the chords of one audio from a single run of the model (its
// frames do not depend on the kind; only their decoding does): the run is
// reported as the bass part's, each part's decoding as its own. A failed
// transcription leaves its parts empty and says so (`failed`).
async function referenceParts(audio, progress, signal) {
  const parts = { bass: [], chords: [] }
  let failed = false
  let chordsStarted = false
  const startChords = () => {
    if (chordsStarted) return
    chordsStarted = true
    progress('扒参考曲和弦…', 40)
  }
  // A step of one part's own (its decoding) names that part; the bar goes
  // on from where the chords started.
  const report = (text, p, kind) => {
    if (kind === 'chords') startChords()
    const [label, from] = chordsStarted ? ['和弦', 40] : ['贝斯', 8]
    const named = { bass: '贝斯', chords: '和弦' }[kind] ?? label
    progress(`${named} ${text ?? ''}`, from + Math.round(((Number(p) || 0) / 100) * 28))
  }
  // The kept worker (readied ahead of the build when the page could), ended
  // with its answer: its heap has grown to several hundred megabytes by
  // then, and in the turns after the answer, while a kept one was
  // collected, the page's thread ran several times slower (the lines' card
  // took up to 0.4 s to appear).
  try {
    const results = await transcribeBufferKinds(audio, ['bass', 'chords'], report, {
      endWithAnswer: true,
      signal,
    })
    for (const r of results) if (r.notes) parts[r.kind] = cleanNotes(r.notes)
  } catch (e) {
    if (isCancelled(e)) throw e
    failed = true
  }
  startChords()
  return { parts, failed }
}

function linesScore(parts, analysis, progress) {
  const { bass, chords } = linesOf(parts.bass, parts.chords, analysis)
  progress('已按小节锁定贝斯根音与和弦', 96)
  return scoreOf(
    [
      ['Bass', bass],
      ['Chords', chords],
    ],
    analysis,
  )
}

// signal: the page's work scope (workCancel.js).
export async function referenceLines(audio, analysis, progress = () => {}, signal = undefined) {
  progress('扒参考曲贝斯…', 8)
  const { parts } = await referenceParts(audio, progress, signal)
  return linesScore(parts, analysis, progress)
}

// The reference's parts transcribed as soon as its audio is decoded, ahead
// of the flow that needs them (a build or the MIDI alone, most often right
// after the analysis): that flow finds them done or on their way instead
// of reading the reference again and starting the model from nothing. Only
// the notes are kept, not the audio. lines(analysis, progress) answers the
// lines as referenceLines does, its progress starting where the
// transcription stands; or null where the transcription failed, for the
// caller to transcribe again. Cancelled by `signal` (a new reference, the
// page left), its worker is ended and lines() fails with WorkCancelled.
export function referencePartsAhead(audio, signal = undefined) {
  let last = ['扒参考曲贝斯…', 8]
  let follower = null
  const running = referenceParts(
    audio,
    (text, p) => {
      last = [text, p]
      follower?.(text, p)
    },
    signal,
  )
  // Cancelled with no flow waiting for it, it is no one's failure.
  running.catch(() => {})
  return {
    async lines(analysis, progress = () => {}) {
      follower = progress
      progress(...last)
      try {
        const { parts, failed } = await running
        return failed ? null : linesScore(parts, analysis, progress)
      } finally {
        if (follower === progress) follower = null
      }
    },
  }
}

export async function stemLines(stems, analysis, options = {}) {
  const progress = options.onProgress ?? (() => {})
  let bassNotes = []
  let harmony = []
  let melody = []
  if (stems?.bass) {
    progress('扒分轨贝斯（按小节取根音）…', 10)
    bassNotes = await transcribeFile(stems.bass, 'bass', '贝斯', 10, 30, progress, options.signal)
  }
  if (stems?.other) {
    progress('扒 other 轨（按小节取和弦）…', 44)
    harmony = await transcribeFile(stems.other, 'chords', '和弦', 44, 30, progress, options.signal)
  }
  const { bass, chords } = linesOf(bassNotes, harmony, analysis)
  if (options.leadMidi && stems?.vocal) {
    progress('扒分轨人声旋律…', 78)
    melody = await transcribeFile(stems.vocal, 'vocal', '人声旋律', 78, 16, progress, options.signal)
  }
  progress('分轨 MIDI 完成', 96)
  return scoreOf(
    [
      ['Bass', bass],
      ['Chords', chords],
      ['Melody', melody],
    ],
    analysis,
  )
}
