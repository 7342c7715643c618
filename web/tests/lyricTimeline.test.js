import { describe, expect, it } from 'vitest'
import {
  blockBox,
  dragBoundary,
  dragInPoint,
  dragLine,
  followScroll,
  motionBarPercent,
  rulerMarks,
  rulerStep,
  swapPictures,
  swapTarget,
  trackWidth,
  visibleTiles,
  waveformBar,
  wheelZoom,
} from '../src/pages/lyric/timelineMath.js'

const words = [
  { w: 'a', start: 10, end: 10.5 },
  { w: 'b', start: 10.5, end: 11 },
  { w: 'c', start: 11, end: 12 },
]
const line = { start: 10, end: 12, words }

describe('lyric drags', () => {
  it.each([
    ['block right by 1 s', 'block', 1, 100, { start: 11, end: 13 }, ['a', 'b', 'c'], 11],
    [
      'block past the end stops at the song end',
      'block',
      200,
      100,
      { start: 98, end: 100 },
      ['a', 'b', 'c'],
      98,
    ],
    ['block before 0 stops at 0', 'block', -50, 100, { start: 0, end: 2 }, ['a', 'b', 'c'], 0],
    [
      'left handle cuts words that end before it',
      'left',
      0.6,
      100,
      { start: 10.6, end: 12 },
      ['b', 'c'],
      10.6,
    ],
    ['left handle past the end leaves 0.12 s', 'left', 5, 100, { start: 11.88, end: 12 }, ['c'], 11.88],
    ['right handle left of the start leaves 0.12 s', 'right', -5, 100, { start: 10, end: 10.12 }, ['a'], 10],
    ['right handle stops at the song end', 'right', 50, 20, { start: 10, end: 20 }, ['a', 'b', 'c'], 10],
    [
      'right handle has no bound while the length is unknown',
      'right',
      50,
      0,
      { start: 10, end: 62 },
      ['a', 'b', 'c'],
      10,
    ],
  ])('%s', (_name, kind, dt, duration, times, kept, firstWordStart) => {
    const r = dragLine(kind, line, dt, duration)
    expect(r.start).toBeCloseTo(times.start)
    expect(r.end).toBeCloseTo(times.end)
    expect(r.words.map((w) => w.w)).toEqual(kept)
    expect(r.words[0].start).toBeCloseTo(firstWordStart)
    r.words.forEach((w) => {
      expect(w.start).toBeGreaterThanOrEqual(r.start - 1e-9)
      if (kind !== 'block') expect(w.end).toBeLessThanOrEqual(r.end + 1e-9)
    })
  })

  it('makes a 0.1 s line moved by its block 0.12 s long', () => {
    const r = dragLine('block', { start: 1, end: 1.1, words: [] }, 0.5, 10)
    expect(r.end - r.start).toBeCloseTo(0.12)
  })

  it('brings cut words back when the handle returns within the same drag', () => {
    // Every move is computed from the line as it was at the press.
    dragLine('right', line, -1.9, 100)
    expect(dragLine('right', line, 0, 100).words.map((w) => w.w)).toEqual(['a', 'b', 'c'])
  })
})

describe('other drags', () => {
  const sections = [
    { start: 0, end: 10 },
    { start: 10, end: 20 },
  ]
  it.each([
    [3, 13],
    [-9.5, 1.2],
    [9.5, 18.8],
  ])('a section boundary moved by %d s lands at %d', (dt, at) => {
    expect(dragBoundary(sections, 0, 10, 20, dt)).toBeCloseTo(at)
  })

  it.each([
    ['within the source', 1, 2, 10, 3],
    ['not past source minus length', 7, 5, 10, 8],
    ['not below 0', 1, -3, 10, 0],
    ['a shot shorter than the picture stays at 0', 0, 1, 1, 0],
    ['a shot without duration stays at 0', 0, 1, 0, 0],
  ])('in point %s', (_name, atPress, dt, shotDuration, expected) => {
    expect(dragInPoint(atPress, dt, { start: 0, end: 2 }, shotDuration)).toBeCloseTo(expected)
  })

  it('swaps shot, in point, reason, score and candidates but keeps the times', () => {
    const a = {
      id: 'pic-0',
      start: 0,
      end: 2,
      shotId: 'x',
      inPoint: 1,
      reason: 'ra',
      score: 1,
      candidateIds: ['y'],
    }
    const b = {
      id: 'pic-1',
      start: 2,
      end: 5,
      shotId: 'y',
      inPoint: 3,
      reason: 'rb',
      score: 2,
      candidateIds: [],
    }
    expect(swapTarget([a, b], 3, 'pic-0')).toBe(b)
    expect(swapTarget([a, b], 1, 'pic-0')).toBeNull()
    const [na, nb] = swapPictures(a, b)
    expect(na).toEqual({ ...b, id: 'pic-0', start: 0, end: 2 })
    expect(nb).toEqual({ ...a, id: 'pic-1', start: 2, end: 5 })
  })
})

describe('zoom, ruler and scrolling', () => {
  it.each([
    [100, 1],
    [90, 1],
    [48, 2],
    [40, 5],
  ])('zoom %i labels the ruler every %i s', (zoom, step) => {
    expect(rulerStep(zoom)).toBe(step)
  })

  it('labels from 0 to the duration, at least to 1 s', () => {
    expect(rulerMarks(10, 40)).toEqual([0, 5, 10])
    expect(rulerMarks(0, 100)).toEqual([0, 1])
  })

  it('keeps the time under the pointer in place and clamps the zoom', () => {
    const r = wheelZoom(64, -100, 500, 200)
    expect(r.zoom).toBeCloseTo(64 * Math.exp(0.16))
    expect((r.scrollLeft + 200) / r.zoom).toBeCloseTo(700 / 64)
    expect(wheelZoom(64, 5000, 0, 0).zoom).toBe(24)
    expect(wheelZoom(150, -5000, 0, 0).zoom).toBe(160)
    expect(wheelZoom(64, 100, 0, 300).scrollLeft).toBe(0)
  })

  it('follows the playhead past 72 % of the view', () => {
    expect(followScroll(10, 64, 0, 1000)).toBe(0)
    expect(followScroll(12, 64, 0, 1000)).toBeCloseTo(768 - 720)
  })

  it('sizes blocks, the track and waveform bars', () => {
    expect(trackWidth(5, 64)).toBe(640)
    expect(trackWidth(60, 64)).toBe(3840)
    expect(blockBox(2, 2.1, 64)).toEqual({ left: 128, width: 36 })
    expect(blockBox(2, 4, 64)).toEqual({ left: 128, width: 125 })
    expect(waveformBar(0, 900, 72)).toEqual({ width: 1, height: 1 })
    expect(waveformBar(0.5, 3600, 72)).toEqual({ width: 1.6, height: 32 })
  })

  it('creates only the shot tiles in view', () => {
    expect(visibleTiles(0, 340, 400)).toEqual({ first: 0, last: 8 })
    expect(visibleTiles(68 * 10 + 5, 340, 400)).toEqual({ first: 9, last: 17 })
    expect(visibleTiles(68 * 398, 340, 400)).toEqual({ first: 397, last: 400 })
  })

  it('scales motion bars to the largest motion, at least 0.04, within 4-100 %', () => {
    const shots = [{ motion: 0.5 }, { motion: 0.25 }]
    expect(motionBarPercent(0.25, shots)).toBe(50)
    expect(motionBarPercent(0, shots)).toBe(4)
    expect(motionBarPercent(0.01, [{ motion: 0.01 }])).toBe(25)
  })
})
