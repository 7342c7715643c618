import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import MidiPianoRoll from '../src/audio/MidiPianoRoll.vue'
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
    afterNextPaint().then(() => (done = true))
    await flush()
    expect(done).toBe(false)
    frames.run()
    await Promise.resolve()
    expect(done).toBe(false)
    await flush(1)
    expect(done).toBe(true)
  })

  it('still gives a turn where the page draws no frames', async () => {
    vi.stubGlobal('requestAnimationFrame', undefined)
    let done = false
    afterNextPaint().then(() => (done = true))
    await flush(2)
    expect(done).toBe(true)
  })
})

describe('the piano roll paint', () => {
  let wrapper
  afterEach(() => {
    wrapper?.unmount()
    vi.unstubAllGlobals()
  })
  const notes = [{ pitch: 60, start: 0, end: 1, velocity: 90 }]
  const canvasWidth = () => wrapper.find('[data-testid="roll-canvas"]').element.style.width

  it('paints first in a turn after the frame that lays the roll out, then within frames', async () => {
    const frames = handFrames()
    wrapper = mount(MidiPianoRoll, {
      props: { score: { bpm: 120, instruments: [{ name: 'Lead', notes }] } },
      attachTo: document.body,
    })
    await flush()
    expect(canvasWidth()).toBe('')
    frames.run()
    expect(canvasWidth()).toBe('')
    await flush(1)
    const first = canvasWidth()
    expect(first).toMatch(/px$/)
    // A zoom repaints within the next frame itself.
    await wrapper.find('[data-testid="roll-zoom-in"]').trigger('click')
    await flush()
    expect(canvasWidth()).toBe(first)
    frames.run()
    expect(canvasWidth()).not.toBe(first)
  })
})
