import { afterEach, describe, expect, it, vi } from 'vitest'
import { afterNextPaint } from '../src/frame/pageTurns.js'
import { flush } from './support/fakeShell.js'

// Frames run only when the test says so; the callbacks asked for meanwhile
// wait for the next one.
function handFrames() {
  const waiting = []
  vi.stubGlobal('requestAnimationFrame', (f) => waiting.push(f))
  return {
    run() {
      for (const f of waiting.splice(0)) f(performance.now())
    },
  }
}

describe('afterNextPaint', () => {
  afterEach(() => vi.unstubAllGlobals())

  it('resolves in a turn of its own after the next frame, never before it or within it', async () => {
    const frames = handFrames()
    let done = false
    // The limit far away: this is about the frame, and a loaded machine can
    // take longer than the real limit between two turns of the test.
    afterNextPaint({ limitMs: 600000 }).then(() => (done = true))
    await flush()
    expect(done).toBe(false)
    frames.run()
    await Promise.resolve()
    expect(done).toBe(false)
    await flush(1)
    expect(done).toBe(true)
  })

  it('goes on after its time limit where frames are asked for but never drawn', async () => {
    vi.useFakeTimers()
    try {
      handFrames()
      let done = false
      afterNextPaint({ limitMs: 100 }).then(() => (done = true))
      await vi.advanceTimersByTimeAsync(99)
      expect(done).toBe(false)
      await vi.advanceTimersByTimeAsync(1)
      expect(done).toBe(true)
    } finally {
      vi.useRealTimers()
    }
  })

  it('resolves once when the frame comes after the time limit', async () => {
    vi.useFakeTimers()
    try {
      const frames = handFrames()
      let times = 0
      afterNextPaint({ limitMs: 10 }).then(() => times++)
      await vi.advanceTimersByTimeAsync(20)
      frames.run()
      await vi.advanceTimersByTimeAsync(20)
      expect(times).toBe(1)
    } finally {
      vi.useRealTimers()
    }
  })

  it('still gives a turn where the page draws no frames', async () => {
    vi.stubGlobal('requestAnimationFrame', undefined)
    let done = false
    afterNextPaint().then(() => (done = true))
    await flush(2)
    expect(done).toBe(true)
  })
})
