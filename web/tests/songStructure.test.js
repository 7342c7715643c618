import { describe, expect, it } from 'vitest'
import {
  analyzeAudioDrive,
  detectSongStructure,
  driveAt,
  findLoudSpans,
  mergeSpans,
  quantile,
} from '../src/pages/lyric/songStructure.js'

const RATE = 16000

function tone(freq, seconds, gain = 0.5) {
  return Float32Array.from(
    { length: RATE * seconds },
    (_, i) => gain * Math.sin((2 * Math.PI * freq * i) / RATE),
  )
}
const mean = (a, from, to) => a.slice(from, to).reduce((s, v) => s + v, 0) / (to - from)

// A song whose sung stretches are loud and whose gap between gapStart and
// gapEnd is silent; a line every 2 s outside the gap.
function gappedSong(gapStart, gapEnd, D = 40) {
  const peaks = Array.from({ length: 1800 }, (_, i) => {
    const t = (i / 1800) * D
    return t >= gapStart && t < gapEnd ? 0 : 0.8
  })
  const lines = []
  for (let t = 0; t + 1.8 <= gapStart; t += 2) lines.push({ text: `la${t}`, start: t, end: t + 1.8 })
  for (let t = gapEnd; t < D - 2; t += 2) lines.push({ text: `la${t}`, start: t, end: t + 1.8 })
  return detectSongStructure(D, lines, peaks)
}

function expectTiled(result) {
  const { sections, duration } = result
  expect(sections[0].start).toBe(0)
  expect(sections[sections.length - 1].end).toBe(duration)
  sections.forEach((s, i) => {
    expect(s.id).toBe(`sec-${i}`)
    if (i > 0) {
      expect(s.start).toBe(sections[i - 1].end)
      expect(s.kind).not.toBe(sections[i - 1].kind)
    }
  })
}

describe('audio drive', () => {
  it('tells a bass tone from a treble tone by band', () => {
    const low = analyzeAudioDrive(tone(60, 2), RATE)
    const high = analyzeAudioDrive(tone(6000, 2), RATE)
    // Bands are normalised per song, so compare the share of each band.
    const band = (f, k) => mean(f[k], 5, f[k].length - 1)
    expect(band(low, 'low')).toBeGreaterThan(0.9)
    expect(band(high, 'high')).toBeGreaterThan(0.9)
    expect(low.hop).toBeCloseTo(400 / RATE)
    expect(low.amp.length).toBe(Math.ceil((RATE * 2) / 400))
  })

  it('marks the onset after silence as a hit that decays by 0.78 a frame', () => {
    const samples = new Float32Array(RATE * 2)
    samples.set(tone(440, 1), RATE)
    const f = analyzeAudioDrive(samples, RATE)
    const onset = f.hit.findIndex((v) => v > 0.5)
    expect(onset * f.hop).toBeCloseTo(1, 1)
    expect(f.hit[onset + 3]).toBeLessThan(f.hit[onset + 1])
    expect(f.phase[onset + 20] - f.phase[onset + 10]).toBeGreaterThan(
      f.phase[onset - 10] - f.phase[onset - 20],
    )
  })

  it('reads an empty decode as one silent frame and a missing rate as 44100', () => {
    const f = analyzeAudioDrive(new Float32Array(0), 0)
    expect(f.amp.length).toBe(1)
    expect(f.hop).toBeCloseTo(1103 / 44100)
  })

  it('interpolates between frames and clamps to the last pair', () => {
    const f = {
      hop: 0.5,
      amp: [0, 1, 3],
      low: [0, 0, 0],
      mid: [0, 0, 0],
      high: [0, 0, 0],
      hit: [0, 0, 0],
      phase: [0, 1, 2],
    }
    expect(driveAt(f, 0.25).amp).toBeCloseTo(0.5)
    expect(driveAt(f, -1).amp).toBe(0)
    expect(driveAt(f, 0.75).amp).toBeCloseTo(2)
    expect(driveAt(f, 9).amp).toBe(3)
    expect(driveAt({ hop: 0, amp: [0.7], low: [], mid: [], high: [], hit: [], phase: [] }, 3).amp).toBe(0.7)
  })

  it('takes quantiles at floor((count - 1) * q)', () => {
    expect(quantile([5, 1, 4, 2, 3], 0.92)).toBe(4)
    expect(quantile([], 0.5)).toBe(0)
  })
})

describe('song structure', () => {
  it('makes a short song without lines one verse with no highlights', () => {
    const r = detectSongStructure(0, [], [])
    expect(r.duration).toBe(1)
    expect(r.sections).toEqual([{ id: 'sec-0', kind: 'verse', start: 0, end: 1 }])
    expect(r.highlights).toEqual([])
    expect(r.energy.map((p) => p.t)).toEqual([0, 0.5, 1])
  })

  it('opens with an intro up to the first line at 8 s', () => {
    const lines = [8, 10, 12, 14].map((t) => ({ text: `x${t}`, start: t, end: t + 1.5 }))
    const r = detectSongStructure(20, lines, new Array(1800).fill(0.3))
    expect(r.sections[0]).toMatchObject({ kind: 'intro', start: 0, end: 8 })
    expect(r.sections[1].start).toBe(8)
    expectTiled(r)
  })

  it.each([
    ['a silent 6 s gap between lines is a break', 26, 'break'],
    ['a 3 s gap stays verse', 23, 'verse'],
  ])('%s', (_name, gapEnd, kind) => {
    const r = gappedSong(20, gapEnd)
    expectTiled(r)
    expect(r.sections.find((s) => s.start === 20)?.kind).toBe(kind)
    expect(r.sections.some((s) => s.kind === 'break')).toBe(kind === 'break')
  })

  it('lets a repeated chorus line lift quiet windows into a chorus', () => {
    const lines = []
    for (let t = 0; t < 30; t += 2)
      lines.push({ text: t >= 12 && t < 20 ? 'Oh my love' : `verse ${t}`, start: t, end: t + 1.8 })
    // Loudness alone stays below the bar: 0.55 * 0.3 + 0.25 = 0.415; the
    // repeat adds 0.35. One loud instant at the end sets the scale.
    const peaks = new Array(1800).fill(0.3)
    peaks[1799] = 1
    const r = detectSongStructure(30, lines, peaks)
    const chorus = r.sections.filter((s) => s.kind === 'chorus')
    expect(chorus.some((s) => s.start <= 12.5 && s.end >= 18)).toBe(true)
    expect(r.highlights[0].time).toBeCloseTo(12, 0)
  })

  it('keeps one highlight of two 1 s apart, with the larger strength', () => {
    const r = gappedSong(20, 26)
    const times = r.highlights.map((h) => h.time)
    times.slice(1).forEach((t, i) => expect(t - times[i]).toBeGreaterThanOrEqual(1.25))
    expect(r.highlights.every((h) => h.on && h.strength > 0 && h.strength <= 1)).toBe(true)
  })
})

describe('spans', () => {
  it.each([
    ['1.5 s apart merge', 1.5, 1],
    ['2.5 s apart stay two', 2.5, 2],
  ])('candidates %s', (_name, gap, count) => {
    const spans = mergeSpans([
      { start: 4 + gap, end: 8 + gap, score: 0.9 },
      { start: 0, end: 4, score: 0.8 },
    ])
    expect(spans).toHaveLength(count)
    expect(spans[0].peak).toBe(count === 1 ? 0.9 : 0.8)
    if (count === 1) expect(spans[0].peakTime).toBeCloseTo(6 + gap)
  })

  it('finds a loud stretch, none in flat energy or with fewer than 8 points', () => {
    const pts = (loudFrom, loudTo) =>
      Array.from({ length: 60 }, (_, i) => ({ t: i * 0.5, v: i >= loudFrom && i < loudTo ? 1 : 0.1 }))
    const [span] = findLoudSpans(pts(20, 36))
    expect(span.start).toBeGreaterThanOrEqual(7)
    expect(span.start).toBeLessThan(10)
    expect(span.end).toBeGreaterThan(17.5)
    expect(span.end).toBeLessThanOrEqual(20)
    expect(span.score).toBeGreaterThan(1.2)
    expect(findLoudSpans(pts(0, 0))).toEqual([])
    expect(findLoudSpans(pts(0, 0).slice(0, 7))).toEqual([])
  })
})
