import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import StemMultitrackView from '../src/pages/stems/StemMultitrackView.vue'
import {
  audibleIds,
  colourFor,
  contentWidth,
  moveItem,
  peaksOf,
  playStartFor,
  pointerTime,
  resumeFrom,
  rulerSteps,
  trackHeight,
  waveformBars,
} from '../src/pages/stems/multitrackLayout.js'
import { FakeAudioContext, installAudioFakes, removeAudioFakes } from './support/fakeAudio.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { wav16 } from './support/wavBytes.js'
import { keptAlive } from './support/keptAlive.js'
import { PIECE_SAMPLES } from '../src/audio/samplePieces.js'

describe('layout rules', () => {
  it.each([
    ['drums', 3, '#f59e0b'],
    ['vocals', 0, '#22c55e'],
    [null, 0, '#34d399'],
    ['strings', 11, '#60a5fa'],
  ])('colours role %s at position %i in %s', (role, i, colour) => expect(colourFor(role, i)).toBe(colour))

  it.each([
    [424, 4, 1, 100],
    [424, 20, 1, 40],
    [424, 20, 0.55, 36],
    [424, 2, 2.4, 480],
  ])('a view %i high with %i tracks at ×%s gives rows of %i px', (h, n, f, px) =>
    expect(trackHeight(h, n, f)).toBe(px),
  )

  it.each([
    [10, 700, { major: 1, minor: 1 }],
    [60, 700, { major: 10, minor: 2 }],
    [60, 900, { major: 5, minor: 1 }],
    [3600, 320, { major: 300, minor: 60 }],
  ])('a %is song over %ipx has ruler steps %j', (d, w, steps) => expect(rulerSteps(d, w)).toEqual(steps))

  it('never makes the content narrower than 320 px', () => {
    expect(contentWidth(200, 1)).toBe(320)
    expect(contentWidth(600, 1.5)).toBe(900)
  })

  // mute/solo per track, ids heard
  const AUDIBLE = [
    ['nothing set', [{}, {}, {}], ['a', 'b', 'c']],
    ['one muted', [{ mute: true }, {}, {}], ['b', 'c']],
    ['one soloed, another muted', [{ solo: true }, { mute: true }, {}], ['a']],
    ['the soloed one muted', [{ solo: true, mute: true }, {}, {}], []],
    ['two soloed', [{ solo: true }, {}, { solo: true }], ['a', 'c']],
  ]
  it.each(AUDIBLE)('%s', (_, flags, heard) => {
    const tracks = flags.map((f, i) => ({ id: 'abc'[i], mute: false, solo: false, ...f }))
    expect([...audibleIds(tracks)]).toEqual(heard)
  })

  it('starts play from 0 within 50 ms of the end and never past the end', () => {
    expect(resumeFrom(9.97, 10)).toBe(0)
    expect(resumeFrom(9.9, 10)).toBe(9.9)
    expect(playStartFor(12, 10)).toBeCloseTo(9.98, 6)
    expect(playStartFor(-1, 10)).toBe(0)
  })

  it('maps the pointer to time and moves rows', () => {
    expect(pointerTime(150, 50, 1000, 60)).toBe(12)
    expect(pointerTime(5000, 0, 1000, 60)).toBe(60)
    expect(moveItem(['a', 'b', 'c'], 0, 2)).toEqual(['b', 'c', 'a'])
    expect(moveItem(['a', 'b', 'c'], 1, 1)).toBeNull()
  })

  it('takes peaks from the first two channels only and scales bars by gain', () => {
    const loud = new Float32Array(100).fill(0.5)
    const quiet = new Float32Array(100).fill(0.1)
    const audio = { numberOfChannels: 3, getChannelData: (c) => [quiet, quiet, loud][c] }
    expect([...peaksOf(audio, 4)].map((v) => +v.toFixed(3))).toEqual([0.1, 0.1, 0.1, 0.1])
    const bars = waveformBars(Float32Array.from([1, 0.5, 0]), 300, 100, 1)
    expect(bars.map((b) => +b.h.toFixed(1))).toEqual([84, 42])
    expect(waveformBars(Float32Array.from([1]), 300, 100, 0)).toEqual([])
  })
})

describe('StemMultitrackView', () => {
  const STEMS = [
    { id: 'v', path: '/s/vocals.wav', label: '人声', role: 'vocals' },
    { id: 'b', path: '/s/bass.wav', label: '贝斯', role: 'bass' },
    { id: 'x', path: '/s/broken.wav', label: 'broken', role: null },
  ]
  let wrapper
  async function show() {
    installFakeShell({})
    installAudioFakes({ '/s/vocals.wav': 10, '/s/bass.wav': 8 })
    wrapper = mount(StemMultitrackView, { props: { stems: STEMS, selectedId: 'b' }, attachTo: document.body })
    await flush(10)
    return wrapper
  }
  afterEach(() => {
    wrapper?.unmount()
    removeAudioFakes()
    removeFakeShell()
  })
  const started = () =>
    FakeAudioContext.instances[0].sources.filter(
      (s) => s.start.mock.calls.length && !s.stop.mock.calls.length,
    )

  it('loads every stem, shows a failed one with its error, and takes the longest as the duration', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    const w = await show()
    // The decoder's own words go to the log; the row says which step failed.
    expect(w.findAll('[data-testid="mt-error"]').map((e) => e.text())).toEqual(['解码音频失败，请重试'])
    expect(logged.mock.calls.some((args) => args.join(' ').includes('Decoding failed'))).toBe(true)
    logged.mockRestore()
    expect(w.find('[data-testid="mt-clock"]').text()).toBe('0:00 / 0:10')
    expect(w.emitted('duration').at(-1)).toEqual([10])
    expect(w.find('[data-testid="mt-play"]').element.disabled).toBe(false)
  })

  it('plays only the soloed stem, restarts on changes, and plays nothing when the soloed stem is muted', async () => {
    const w = await show()
    await w.find('[data-testid="mt-play"]').trigger('click')
    expect(started()).toHaveLength(2)
    expect(w.emitted('playing').at(-1)).toEqual([true])
    const solo = w.findAll('[data-testid="mt-solo"]')
    const mute = w.findAll('[data-testid="mt-mute"]')
    await mute[1].trigger('click')
    await solo[0].trigger('click')
    expect(started().map((s) => s.buffer.duration)).toEqual([10])
    await mute[0].trigger('click')
    expect(started()).toHaveLength(0)
  })

  it('emits the new order when a row is dropped on another, nothing when dropped on itself', async () => {
    const w = await show()
    const rows = w.findAll('[data-testid="mt-row"]')
    await w.findAll('[data-testid="mt-handle"]')[0].trigger('dragstart')
    await rows[0].trigger('drop')
    expect(w.emitted('reorder')).toBeUndefined()
    await w.findAll('[data-testid="mt-handle"]')[0].trigger('dragstart')
    await rows[2].trigger('drop')
    expect(w.emitted('reorder')[0][0].map((s) => s.id)).toEqual(['b', 'x', 'v'])
    await rows[1].trigger('click')
    expect(w.emitted('select').at(-1)).toEqual(['b'])
  })

  it('stops playing and closes its audio when removed', async () => {
    const w = await show()
    await w.find('[data-testid="mt-play"]').trigger('click')
    const ctx = FakeAudioContext.instances[0]
    w.unmount()
    wrapper = null
    expect(ctx.closed).toBe(true)
    expect(ctx.sources.every((s) => !s.start.mock.calls.length || s.stop.mock.calls.length)).toBe(true)
  })

  // The stem page is kept alive while another page is shown.
  it('pauses where it is when its page is left, plays nothing while hidden, and says so on return', async () => {
    installFakeShell({})
    installAudioFakes({ '/s/vocals.wav': 10, '/s/bass.wav': 8 })
    const kept = keptAlive(StemMultitrackView, { stems: STEMS, selectedId: 'b' })
    wrapper = mount(kept.Host, { attachTo: document.body })
    await flush(10)
    const view = wrapper.findComponent(StemMultitrackView)
    await view.find('[data-testid="mt-play"]').trigger('click')
    expect(started()).toHaveLength(2)
    const ctx = FakeAudioContext.instances[0]
    view.vm.playhead = 4.5

    await kept.hide()
    expect(started()).toHaveLength(0)
    expect(ctx.state).toBe('suspended')
    expect(view.emitted('playing').at(-1)).toEqual([false])
    // Nothing the hidden view is asked starts a stem.
    view.vm.togglePlay()
    view.vm.toggleMute(view.vm.tracks[0])
    expect(started()).toHaveLength(0)

    await kept.show()
    expect(view.find('[data-testid="mt-play"]').text()).toBe('播放')
    expect(view.find('[data-testid="mt-clock"]').text()).toBe('0:04 / 0:10')
    await view.find('[data-testid="mt-play"]').trigger('click')
    expect(started().map((s) => s.start.mock.calls[0][1])).toEqual([4.5])
  })

  // A long WAV stem: read without the web view's decoder, its buffer filled
  // a piece at a time, and no audio context opened before play.
  it('plays a WAV stem from a buffer filled in pieces, opening audio only to play', async () => {
    installFakeShell({})
    installAudioFakes({})
    const samples = Array.from({ length: 2 * PIECE_SAMPLES + 5 }, (_, i) => (i % 7) * 1000)
    globalThis.fetch = async () => ({ ok: true, status: 200, arrayBuffer: async () => wav16(samples, 22050) })
    const stems = [{ id: 'w', path: '/s/long.wav', label: 'long', role: 'bass' }]
    wrapper = mount(StemMultitrackView, { props: { stems, selectedId: 'w' }, attachTo: document.body })
    await flush(20)
    expect(wrapper.find('[data-testid="mt-clock"]').text()).toBe(
      `0:00 / 0:${Math.floor(samples.length / 22050)}`,
    )
    expect(FakeAudioContext.instances).toHaveLength(0)
    await wrapper.find('[data-testid="mt-play"]').trigger('click')
    const [source] = started()
    expect(source.buffer.pieces).toEqual([PIECE_SAMPLES, PIECE_SAMPLES, 5])
    expect(source.buffer.sampleRate).toBe(22050)
    expect([...source.buffer.getChannelData(0).subarray(0, 8)]).toEqual(
      samples.slice(0, 8).map((s) => Math.fround(s / 32768)),
    )
  })
})
