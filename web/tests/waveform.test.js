import { describe, expect, it } from 'vitest'
import {
  OTHER_BAR,
  OUTSIDE_SHADE,
  SELECTED_BAR,
  clampRange,
  computePeaks,
  dragRange,
  drawWaveform,
  timeText,
} from '../src/pages/studio/tracks/waveform.js'

describe('peaks', () => {
  it('takes the loudest absolute sample of each bucket', () => {
    const samples = Float32Array.from([0.1, -0.9, 0.2, 0.3, -0.25, 0.05, 0.7, 0.1, 0.4])
    expect(Array.from(computePeaks(samples, 3)).map((v) => +v.toFixed(2))).toEqual([0.9, 0.3, 0.7])
  })

  it('leaves the samples after the last whole bucket out', () => {
    // 10 samples in 3 buckets: buckets of 3, the tenth sample is not looked at.
    const samples = Float32Array.from([0, 0, 0.1, 0, 0.2, 0, 0, 0.3, 0, 1])
    expect(Array.from(computePeaks(samples, 3)).map((v) => +v.toFixed(2))).toEqual([0.1, 0.2, 0.3])
  })

  it('gives one sample per bucket and zeros past the end of a short file', () => {
    const peaks = computePeaks(Float32Array.from([-0.5, 0.25]), 900)
    expect(peaks).toHaveLength(900)
    expect(peaks[0]).toBe(0.5)
    expect(peaks[1]).toBe(0.25)
    expect(peaks.slice(2).every((p) => p === 0)).toBe(true)
  })
})

describe('clamping a range', () => {
  it.each([
    // start, length, file length -> start, length
    [[30, 30, 200], { start: 30, duration: 30 }],
    [[190, 30, 200], { start: 170, duration: 30 }],
    [[-4, 30, 200], { start: 0, duration: 30 }],
    [[10, 2, 200], { start: 10, duration: 5 }],
    [[10, 500, 200], { start: 10, duration: 120 }],
    [[30, 30, 3], { start: 0, duration: 3 }],
    [[30, 30, 45.26], { start: 15.3, duration: 30 }],
    [[12.34, 20.06, 200], { start: 12.3, duration: 20.1 }],
  ])('%j becomes %j', ([start, length, total], expected) => {
    expect(clampRange(start, length, total, 5, 120)).toEqual(expected)
  })
})

describe('dragging', () => {
  const limits = { total: 100, minDuration: 5, maxDuration: 120 }
  const grip = { at: 40, start: 30, duration: 30 }

  it('moves the start and keeps the end, never closer than the shortest clip', () => {
    expect(dragRange('start', 20, grip, limits)).toEqual({ start: 20, duration: 40 })
    expect(dragRange('start', 58, grip, limits)).toEqual({ start: 55, duration: 5 })
    expect(dragRange('start', -10, grip, limits)).toEqual({ start: 0, duration: 60 })
  })

  it('moves the end and keeps the start, not past the file end', () => {
    expect(dragRange('end', 80, grip, limits)).toEqual({ start: 30, duration: 50 })
    expect(dragRange('end', 130, grip, limits)).toEqual({ start: 30, duration: 70 })
    expect(dragRange('end', 31, grip, limits)).toEqual({ start: 30, duration: 5 })
  })

  it('moves the whole window from inside and jumps the start from outside', () => {
    expect(dragRange('move', 50, grip, limits)).toEqual({ start: 40, duration: 30 })
    expect(dragRange('jump', 75, grip, limits)).toEqual({ start: 75, duration: 30 })
    // The jump past the end is held by clamping afterwards.
    const r = dragRange('jump', 90, grip, limits)
    expect(clampRange(r.start, r.duration, 100, 5, 120)).toEqual({ start: 70, duration: 30 })
  })
})

describe('time texts', () => {
  it.each([
    [0, '0:00'],
    [59.99, '0:59'],
    [61.5, '1:01'],
    [600, '10:00'],
  ])('%j reads %j', (sec, text) => {
    expect(timeText(sec)).toBe(text)
  })
})

function recordingContext() {
  const ops = []
  return {
    ops,
    fillStyle: '',
    clearRect() {},
    fillRect(x, y, w, h) {
      ops.push({ style: this.fillStyle, x, y, w, h })
    },
  }
}

describe('drawing', () => {
  it('paints bars in the window green, the others grey, and shades outside', () => {
    const ctx = recordingContext()
    const peaks = Float32Array.from([0.5, 0.5, 0.5, 0.5])
    drawWaveform(ctx, { width: 400, height: 100, peaks, startFrac: 0.25, endFrac: 0.5 })
    const bars = ctx.ops.slice(0, 4)
    // Slots of 100 px, bars 72 px wide: the second bar starts at the window's
    // start, the third starts at its end.
    expect(bars.map((b) => b.style)).toEqual([OTHER_BAR, SELECTED_BAR, SELECTED_BAR, OTHER_BAR])
    expect(bars[0]).toMatchObject({ x: 0, w: 72, y: 29, h: 42 })
    const shades = ctx.ops.slice(4)
    expect(shades).toEqual([
      { style: OUTSIDE_SHADE, x: 0, y: 0, w: 100, h: 100 },
      { style: OUTSIDE_SHADE, x: 200, y: 0, w: 200, h: 100 },
    ])
  })

  it('draws silent bars at least 3 px high and a playhead when playing', () => {
    const ctx = recordingContext()
    drawWaveform(ctx, {
      width: 10,
      height: 50,
      peaks: new Float32Array(20),
      startFrac: 0,
      endFrac: 1,
      playheadFrac: 0.5,
    })
    expect(ctx.ops[0]).toMatchObject({ w: 1, h: 3 })
    expect(ctx.ops.at(-1)).toMatchObject({ x: 4, w: 2, h: 50 })
    expect(ctx.ops.filter((o) => o.style === OUTSIDE_SHADE)).toHaveLength(0)
  })
})
