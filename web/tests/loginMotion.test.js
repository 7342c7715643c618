// The sign-in page's background motion: animations that stand paused and
// move on one tick a few times a second, and none at all while the window is
// hidden or reduced motion is asked for.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MOTION_FPS, MOTIONS, startLoginMotion } from '../src/pages/studio/loginMotion.js'

function fakeElement(motion, delay) {
  const el = { dataset: { motion }, animations: [] }
  if (delay !== undefined) el.dataset.motionDelay = String(delay)
  el.animate = (keyframes, timing) => {
    const a = { keyframes, timing, currentTime: null, paused: false, cancelled: false, sets: 0 }
    a.pause = () => (a.paused = true)
    a.cancel = () => (a.cancelled = true)
    let time = null
    Object.defineProperty(a, 'currentTime', {
      get: () => time,
      set: (v) => {
        time = v
        a.sets++
      },
    })
    el.animations.push(a)
    return a
  }
  return el
}

function fakeWindow(reduced) {
  const listeners = new Set()
  const query = {
    matches: reduced,
    addEventListener: (_, fn) => listeners.add(fn),
    removeEventListener: (_, fn) => listeners.delete(fn),
  }
  return {
    matchMedia: () => query,
    ask(reduce) {
      query.matches = reduce
      for (const fn of listeners) fn()
    },
  }
}

function fakeDocument() {
  const listeners = new Set()
  return {
    visibilityState: 'visible',
    addEventListener: (_, fn) => listeners.add(fn),
    removeEventListener: (_, fn) => listeners.delete(fn),
    show(state) {
      this.visibilityState = state
      for (const fn of listeners) fn()
    },
  }
}

let elements
let root
beforeEach(() => {
  vi.useFakeTimers()
  elements = [fakeElement('spot'), fakeElement('beam'), fakeElement('scan'), fakeElement('eq', 300)]
  root = { querySelectorAll: () => elements }
})
afterEach(() => vi.useRealTimers())

describe('startLoginMotion', () => {
  it('plays every marked element paused, their times set on one tick a few times a second', () => {
    const doc = fakeDocument()
    const motion = startLoginMotion(root, { win: fakeWindow(false), doc })
    expect(motion.running).toBe(true)
    const all = elements.map((el) => el.animations[0])
    const [spot, , , eq] = all
    expect(spot.keyframes).toBe(MOTIONS.spot.keyframes)
    expect(eq.timing).toMatchObject({
      duration: MOTIONS.eq.timing.duration,
      delay: 300,
      direction: 'alternate',
      iterations: Infinity,
    })
    expect(all.every((a) => a.paused)).toBe(true)
    // Tick by tick over some seconds: the equaliser and the scan line move on
    // every tick, and the sweeps over the whole window only on ticks where
    // those move too, so no tick costs a repaint of its own for them.
    const seen = { eq: 0, sweeps: 0 }
    for (let i = 0; i < 4 * MOTION_FPS; i++) {
      const before = all.map((a) => a.currentTime)
      vi.advanceTimersByTime(1000 / MOTION_FPS)
      const [spotMoved, beamMoved, scanMoved, eqMoved] = all.map((a, k) => a.currentTime !== before[k])
      expect(scanMoved).toBe(eqMoved)
      if (spotMoved || beamMoved) expect(eqMoved).toBe(true)
      seen.eq += eqMoved
      seen.sweeps += spotMoved
    }
    expect(seen.eq).toBeGreaterThanOrEqual(4 * MOTION_FPS - 1)
    expect(seen.sweeps).toBeGreaterThanOrEqual(3)
    expect(seen.sweeps).toBeLessThan(seen.eq)
    expect(eq.currentTime).toBeGreaterThan(3000)
    motion.stop()
    expect(motion.running).toBe(false)
    expect(all.every((a) => a.cancelled)).toBe(true)
  })

  it('stops while the window is hidden and goes on when it is shown again', () => {
    const doc = fakeDocument()
    const motion = startLoginMotion(root, { win: fakeWindow(false), doc })
    const eq = elements[3].animations[0]
    doc.show('hidden')
    expect(motion.running).toBe(false)
    const sets = eq.sets
    vi.advanceTimersByTime(5000)
    expect(eq.sets).toBe(sets)
    doc.show('visible')
    expect(motion.running).toBe(true)
    vi.advanceTimersByTime(1000)
    expect(eq.sets).toBeGreaterThan(sets)
    motion.stop()
  })

  it('plays nothing while reduced motion is asked for, and starts when it no longer is', () => {
    const win = fakeWindow(true)
    const motion = startLoginMotion(root, { win, doc: fakeDocument() })
    expect(motion.running).toBe(false)
    expect(elements.every((el) => el.animations.length === 0)).toBe(true)
    win.ask(false)
    expect(motion.running).toBe(true)
    expect(elements.every((el) => el.animations.length === 1)).toBe(true)
    win.ask(true)
    expect(motion.running).toBe(false)
    expect(elements.every((el) => el.animations[0].cancelled)).toBe(true)
    motion.stop()
  })

  it('does nothing where elements cannot animate', () => {
    const motion = startLoginMotion(
      { querySelectorAll: () => [{ dataset: { motion: 'eq' } }] },
      {
        win: fakeWindow(false),
        doc: fakeDocument(),
      },
    )
    expect(motion.running).toBe(false)
    motion.stop()
  })
})
