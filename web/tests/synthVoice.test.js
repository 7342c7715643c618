import { describe, expect, it } from 'vitest'
import { applyPingPong, applyReverb, renderVoice, SYNTH_RATE } from '../src/audio/synthVoice.js'

const buffers = (seconds) => [new Float32Array(seconds * SYNTH_RATE), new Float32Array(seconds * SYNTH_RATE)]
const lastNonZero = (b) => {
  for (let i = b.length - 1; i >= 0; i--) if (b[i] !== 0) return i
  return -1
}
const energy = (b) => b.reduce((s, x) => s + x * x, 0)

// Frequency from upward zero crossings of the steady part of a note, after
// four low-pass stages just above the fundamental take the overtones away.
function frequencyOf(b, from, to, near) {
  const a = 1 - Math.exp((-2 * Math.PI * near * 1.3) / SYNTH_RATE)
  let x = Float64Array.from(b)
  for (let stage = 0; stage < 4; stage++) {
    let y = 0
    x = x.map((v) => (y += a * (v - y)))
  }
  const crossings = []
  for (let i = from + 1; i < to; i++) if (x[i - 1] < 0 && x[i] >= 0) crossings.push(i)
  return ((crossings.length - 1) * SYNTH_RATE) / (crossings.at(-1) - crossings[0])
}

describe('renderVoice', () => {
  it('adds nothing for notes beyond the buffer or without a pitch', () => {
    const [l, r] = buffers(1)
    renderVoice(
      [
        { pitch: 60, start: 1.5, end: 2 },
        { pitch: NaN, start: 0, end: 0.5 },
        { pitch: 60, start: 0.5, end: 0.5 },
      ],
      'lead',
      l,
      r,
    )
    expect(energy(l) + energy(r)).toBe(0)
  })

  it('renders a short pluck for its 50 ms minimum plus its release', () => {
    const [l, r] = buffers(1)
    renderVoice([{ pitch: 60, start: 0, end: 0.02, velocity: 100 }], 'pluck', l, r)
    const last = lastNonZero(l)
    expect(last).toBeGreaterThan(0.05 * SYNTH_RATE)
    expect(last).toBeLessThan(Math.round(0.13 * SYNTH_RATE))
  })

  // preset, pitch: the bass sine and the other presets' centre voice carry the note's pitch
  const PITCHES = [
    ['bass', 45, 110],
    ['bass', 33, 55],
    ['lead', 57, 220],
  ]
  it.each(PITCHES)('%s at pitch %i sounds at %i Hz', (preset, pitch, hz) => {
    const [l, r] = buffers(1)
    renderVoice([{ pitch, start: 0, end: 0.8, velocity: 100 }], preset, l, r)
    expect(Math.abs(frequencyOf(l, 0.2 * SYNTH_RATE, 0.7 * SYNTH_RATE, hz) - hz)).toBeLessThan(hz * 0.02)
  })

  it('spreads a pad evenly between left and right, and adds into what is there', () => {
    const [l, r] = buffers(1)
    renderVoice([{ pitch: 60, start: 0, end: 0.8 }], 'pad', l, r)
    const ratio = energy(l) / energy(r)
    expect(ratio).toBeGreaterThan(0.8)
    expect(ratio).toBeLessThan(1.25)
    const before = energy(l)
    renderVoice([{ pitch: 60, start: 0, end: 0.8 }], 'pad', l, r)
    expect(energy(l)).toBeCloseTo(before * 4, -1)
  })

  it('plays a louder note louder', () => {
    const [l1, r1] = buffers(1)
    const [l2, r2] = buffers(1)
    renderVoice([{ pitch: 60, start: 0, end: 0.5, velocity: 30 }], 'stab', l1, r1)
    renderVoice([{ pitch: 60, start: 0, end: 0.5, velocity: 120 }], 'stab', l2, r2)
    expect(energy(l2)).toBeGreaterThan(energy(l1) * 4)
  })
})

describe('effects', () => {
  it('leaves the buffers as they are with a reverb mix of 0', () => {
    const [l, r] = buffers(1)
    renderVoice([{ pitch: 64, start: 0, end: 0.3 }], 'pluck', l, r)
    const [l0, r0] = [Float32Array.from(l), Float32Array.from(r)]
    applyReverb(l, r, 0)
    expect(l).toEqual(l0)
    expect(r).toEqual(r0)
  })

  it('lets the reverb ring on after the note', () => {
    const [l, r] = buffers(1)
    renderVoice([{ pitch: 64, start: 0, end: 0.1 }], 'pluck', l, r)
    const end = lastNonZero(l)
    applyReverb(l, r, 0.35)
    expect(lastNonZero(l)).toBeGreaterThan(end + 0.02 * SYNTH_RATE)
  })

  it('echoes a left click on the right an eighth note later, then back on the left', () => {
    const [l, r] = buffers(1)
    l[0] = 1
    applyPingPong(l, r, 120, 0.5)
    const eighth = Math.round(SYNTH_RATE * 0.25)
    expect(r[eighth]).toBeCloseTo(0.55 * 0.5, 5)
    expect(l[2 * eighth]).toBeCloseTo(0.55 * 0.38 * 0.5, 5)
    expect(r[eighth - 1]).toBe(0)
  })
})
