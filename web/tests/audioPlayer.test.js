// The audio player: what it shows and does follows the audio element
// under it (the element is jsdom's, which plays nothing: its media state is
// set here as the web view would report it).
import { mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import AudioPlayer from '../src/audio/AudioPlayer.vue'

function showPlayer() {
  const w = mount(AudioPlayer, { props: { src: 'blob:mix-master', testid: 'aa-master-player' } })
  const el = w.find('[data-testid="aa-master-player"]').element
  const media = { paused: true, duration: NaN, currentTime: 0 }
  for (const key of Object.keys(media))
    Object.defineProperty(el, key, {
      get: () => media[key],
      set: (v) => {
        media[key] = v
      },
    })
  el.play = vi.fn(() => {
    media.paused = false
    el.dispatchEvent(new Event('play'))
    return Promise.resolve()
  })
  el.pause = vi.fn(() => {
    media.paused = true
    el.dispatchEvent(new Event('pause'))
  })
  const part = (id) => w.find(`[data-testid="player-${id}"]`)
  return { w, el, media, part }
}

describe('audio player', () => {
  it('shows the length and the position the element reports, and seeks it', async () => {
    const { w, el, media, part } = showPlayer()
    expect(el.getAttribute('src')).toBe('blob:mix-master')
    expect(part('time').text()).toBe('0:00 / 0:00')
    expect(part('seek').element.disabled).toBe(true)

    media.duration = 185.4
    el.dispatchEvent(new Event('durationchange'))
    media.currentTime = 65.2
    el.dispatchEvent(new Event('timeupdate'))
    await w.vm.$nextTick()
    expect(part('time').text()).toBe('1:05 / 3:05')
    expect(part('seek').element.disabled).toBe(false)

    part('seek').element.value = '120'
    await part('seek').trigger('input')
    expect(media.currentTime).toBe(120)
  })

  it('plays and pauses from its button', async () => {
    const { el, part } = showPlayer()
    await part('toggle').trigger('click')
    expect(el.play).toHaveBeenCalledTimes(1)
    expect(part('toggle').text()).toBe('暂停')
    await part('toggle').trigger('click')
    expect(el.pause).toHaveBeenCalledTimes(1)
    expect(part('toggle').text()).toBe('播放')
  })

  it('says it cannot play a WAV that does not load, and offers no play', async () => {
    const { w, el, part } = showPlayer()
    el.dispatchEvent(new Event('error'))
    await w.vm.$nextTick()
    expect(part('time').text()).toBe('无法播放')
    expect(part('toggle').element.disabled).toBe(true)
  })

  it('says when the web view refuses a start, and plays on the next click that works', async () => {
    const { w, el, media, part } = showPlayer()
    const play = el.play
    el.play = vi.fn(() => Promise.reject(new Error('NotAllowedError')))
    await part('toggle').trigger('click')
    await new Promise((r) => setTimeout(r, 0))
    await w.vm.$nextTick()
    expect(part('time').text()).toBe('无法播放')
    expect(part('toggle').element.disabled).toBe(false)
    el.play = play
    await part('toggle').trigger('click')
    expect(media.paused).toBe(false)
    expect(part('time').text()).toBe('0:00 / 0:00')
    expect(part('toggle').text()).toBe('暂停')
  })
})
