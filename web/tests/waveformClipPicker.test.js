import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import WaveformClipPicker from '../src/pages/studio/tracks/WaveformClipPicker.vue'
import { FakeAudioContext, installAudioFakes, removeAudioFakes } from './support/fakeAudio.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'

let fetched
beforeEach(() => {
  installFakeShell({})
  fetched = installAudioFakes({ '/m/long.mp3': 200, '/m/short.wav': 3 }).fetched
})

afterEach(() => {
  removeFakeShell()
  removeAudioFakes()
  document.body.innerHTML = ''
})

// Mounts the picker with its two values bound the way v-model binds them.
async function showPicker(props) {
  const wrapper = mount(WaveformClipPicker, {
    props: {
      startSec: 30,
      durationSec: 30,
      ...props,
      'onUpdate:startSec': (v) => wrapper.setProps({ startSec: v }),
      'onUpdate:durationSec': (v) => wrapper.setProps({ durationSec: v }),
    },
    attachTo: document.body,
  })
  await flush()
  return wrapper
}

const message = (w) => w.find('[data-testid="waveform-message"]')

describe('WaveformClipPicker', () => {
  it('reads the file through the local-file address, decodes it and reports its length', async () => {
    const w = await showPicker({ filePath: '/m/long.mp3', label: 'A - Song' })
    expect(fetched).toEqual(['korval-asset://localhost/m/long.mp3'])
    expect(w.emitted('loaded')).toEqual([[{ durationSec: 200 }]])
    expect(w.emitted('update:startSec')).toBeUndefined()
    expect(w.get('[data-testid="waveform-range"]').text()).toBe('0:30 – 1:00 · 30秒')
    expect(w.findAll('[data-testid="waveform-scale"] span').map((s) => s.text())).toEqual([
      '0:00',
      '1:40',
      '3:20',
    ])
    expect(w.get('[data-testid="waveform-label"]').text()).toBe('参考：A - Song')
    expect(message(w).exists()).toBe(false)
  })

  it('makes the whole of a 3 s file the window', async () => {
    const w = await showPicker({ filePath: '/m/short.wav' })
    expect(w.emitted('update:startSec')).toEqual([[0]])
    expect(w.emitted('update:durationSec')).toEqual([[3]])
    expect(w.get('[data-testid="waveform-range"]').text()).toBe('0:00 – 0:03 · 3秒')
  })

  it('clamps a window that runs past the end when the file loads', async () => {
    const w = await showPicker({ filePath: '/m/long.mp3', startSec: 190, durationSec: 30 })
    expect(w.emitted('update:startSec')).toEqual([[170]])
    expect(w.emitted('update:durationSec')).toBeUndefined()
  })

  it.each([
    ['an unreadable file', '/m/missing.mp3'],
    ['a file the decoder refuses', '/m/noise.bin'],
  ])('shows the manual-seconds notice for %s', async (_, filePath) => {
    const w = await showPicker({ filePath })
    expect(message(w).text()).toBe('无法解码该音频波形，请用秒数手动设置')
    expect(w.emitted('loaded')).toBeUndefined()
    expect(w.find('[data-testid="waveform-range"]').exists()).toBe(false)
  })

  it('drops the result of a load that a newer file superseded', async () => {
    let release
    FakeAudioContext.gates.set('/m/long.mp3', new Promise((r) => (release = r)))
    const w = await showPicker({ filePath: '/m/long.mp3' })
    expect(w.find('[data-testid="waveform-loading"]').text()).toBe('波形加载中…')
    await w.setProps({ filePath: '/m/short.wav' })
    await flush()
    release()
    await flush()
    expect(w.emitted('loaded')).toEqual([[{ durationSec: 3 }]])
  })

  describe('dragging', () => {
    async function draggable() {
      const w = await showPicker({ filePath: '/m/long.mp3' })
      // 1000 px for 200 s: 5 px a second.
      w.get('[data-testid="waveform-area"]').element.getBoundingClientRect = () => ({ left: 0, width: 1000 })
      return w
    }
    const press = (el, clientX) => el.trigger('pointerdown', { clientX, pointerId: 1 })
    const move = (w, clientX) =>
      w.get('[data-testid="waveform-area"]').trigger('pointermove', { clientX, pointerId: 1 })

    it('stops the start handle 5 s before the end', async () => {
      const w = await draggable()
      await press(w.get('[data-testid="waveform-start-handle"]'), 150)
      await move(w, 400)
      expect(w.props('startSec')).toBe(55)
      expect(w.props('durationSec')).toBe(5)
    })

    it('stops the end handle at the end of the file', async () => {
      const w = await draggable()
      await press(w.get('[data-testid="waveform-end-handle"]'), 300)
      await move(w, 2000)
      expect(w.props('startSec')).toBe(30)
      expect(w.props('durationSec')).toBe(120)
    })

    it('moves the window from inside and jumps its start on a press outside', async () => {
      const w = await draggable()
      await press(w.get('[data-testid="waveform-area"]'), 200)
      await move(w, 250)
      expect([w.props('startSec'), w.props('durationSec')]).toEqual([40, 30])
      await w.get('[data-testid="waveform-area"]').trigger('pointerup', { pointerId: 1 })
      await press(w.get('[data-testid="waveform-area"]'), 900)
      expect([w.props('startSec'), w.props('durationSec')]).toEqual([170, 30])
    })
  })

  it('plays the window from the decoded data and stops on a second press', async () => {
    const w = await showPicker({ filePath: '/m/long.mp3' })
    await w.get('[data-testid="waveform-play"]').trigger('click')
    const ctx = FakeAudioContext.instances[0]
    expect(ctx.sources[0].start).toHaveBeenCalledWith(0, 30, 30)
    expect(w.get('[data-testid="waveform-play"]').text()).toBe('停止试听')
    await w.get('[data-testid="waveform-play"]').trigger('click')
    expect(ctx.sources[0].stop).toHaveBeenCalled()
    expect(w.get('[data-testid="waveform-play"]').text()).toBe('试听选中片段')
  })

  it('falls back to a media element and tells when that fails too', async () => {
    class FailingAudio extends EventTarget {
      constructor(src) {
        super()
        this.src = src
        this.readyState = 0
        setTimeout(() => this.dispatchEvent(new Event('error')), 0)
      }
      pause() {}
      removeAttribute() {}
    }
    window.Audio = FailingAudio
    const w = await showPicker({ filePath: '/m/noise.bin' })
    await w.get('[data-testid="waveform-play"]').trigger('click')
    await flush()
    expect(message(w).text()).toBe('试听失败：无法播放该文件')
    expect(w.get('[data-testid="waveform-play"]').text()).toBe('试听选中片段')
  })

  // A media element whose start the test holds back; a pause meanwhile either
  // aborts the start, as the web view does, or lets it finish.
  it.each([['aborts'], ['lets it finish']])(
    'stops quietly when stopped while the media start runs and the pause %s',
    async (kind) => {
      let startPlay
      class SlowAudio extends EventTarget {
        constructor(src) {
          super()
          this.src = src
          this.readyState = 1
          this.duration = 200
          this._t = 0
        }
        get currentTime() {
          return this._t
        }
        set currentTime(t) {
          this._t = t
          setTimeout(() => this.dispatchEvent(new Event('seeked')), 0)
        }
        play() {
          return new Promise((resolve, reject) => {
            startPlay = resolve
            this.abort = () =>
              reject(
                new DOMException('The play() request was interrupted by a call to pause()', 'AbortError'),
              )
          })
        }
        pause() {
          if (kind === 'aborts') this.abort?.()
        }
        removeAttribute() {}
      }
      window.Audio = SlowAudio
      const w = await showPicker({ filePath: '/m/noise.bin' })
      const play = () => w.get('[data-testid="waveform-play"]')
      await play().trigger('click')
      await flush()
      expect(startPlay).toBeTypeOf('function')
      await play().trigger('click')
      startPlay()
      await flush()
      expect(play().text()).toBe('试听选中片段')
      expect(message(w).text()).toBe('无法解码该音频波形，请用秒数手动设置')
    },
  )

  it('releases the audio context when it goes away', async () => {
    const w = await showPicker({ filePath: '/m/long.mp3' })
    w.unmount()
    expect(FakeAudioContext.instances[0].closed).toBe(true)
  })
})
