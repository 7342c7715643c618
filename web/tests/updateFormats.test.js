import { describe, expect, it } from 'vitest'
import { createSpeedEstimator, formatBytes, formatSpeed } from '../src/frame/update/updateFormats.js'

describe('byte format', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [52_428_800, '50.0 MB'],
    [3.25 * 1024 * 1024 * 1024, '3328.0 MB'],
  ])('%d bytes read %j', (n, text) => {
    expect(formatBytes(n)).toBe(text)
  })
})

describe('speed format', () => {
  it.each([
    [0, '测速中'],
    [0.99, '测速中'],
    [1, '1 B/s'],
    [512.4, '512 B/s'],
    [1023, '1023 B/s'],
    [1024, '1.0 KB/s'],
    [200 * 1024 + 100, '200.1 KB/s'],
    [1024 * 1024, '1.00 MB/s'],
    [2.345 * 1024 * 1024, '2.35 MB/s'],
  ])('%d bytes per second read %j', (n, text) => {
    expect(formatSpeed(n)).toBe(text)
  })
})

describe('speed estimate', () => {
  // Samples are [milliseconds, bytes]; the clock starts away from zero, as
  // a monotonic clock does.
  function feed(samples) {
    let t = 0
    const est = createSpeedEstimator(() => t)
    return samples.map(([ms, bytes]) => {
      t = 10_000 + ms
      return est.feed(bytes)
    })
  }

  it('takes the first sample as its reference and sets the first accepted interval directly', () => {
    expect(
      feed([
        [0, 1000],
        [500, 51_000],
      ]),
    ).toEqual([0, 100_000])
  })

  it('ignores samples closer than 0.35 s to the reference, which stays', () => {
    // 200 ms and 349 ms after the reference: ignored; 400 ms after it: measured from the first sample.
    expect(
      feed([
        [0, 0],
        [200, 30_000],
        [349, 35_000],
        [400, 40_000],
      ]),
    ).toEqual([0, 0, 0, 100_000])
  })

  it('blends later intervals 0.65 old to 0.35 new', () => {
    const speeds = feed([
      [0, 0],
      [1000, 100_000],
      [2000, 300_000],
    ])
    expect(speeds[2]).toBeCloseTo(0.65 * 100_000 + 0.35 * 200_000, 6)
  })

  it('takes a falling count as the new reference without a rate', () => {
    // A new download starts from 0: no negative rate, and the next interval counts from there.
    const speeds = feed([
      [0, 0],
      [1000, 100_000],
      [1500, 0],
      [2500, 50_000],
    ])
    expect(speeds[2]).toBe(100_000)
    expect(speeds[3]).toBeCloseTo(0.65 * 100_000 + 0.35 * 50_000, 6)
  })

  it('starts over after a reset', () => {
    let t = 5_000
    const est = createSpeedEstimator(() => t)
    est.feed(0)
    t += 1000
    est.feed(10_000)
    est.reset()
    expect(est.speed).toBe(0)
    t += 1000
    expect(est.feed(90_000)).toBe(0)
    t += 1000
    expect(est.feed(100_000)).toBe(10_000)
  })
})
