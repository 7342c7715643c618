import { afterEach, describe, expect, it } from 'vitest'
import LyricVideoPage from '../src/pages/lyric/LyricVideoPage.vue'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { keptAlive } from './support/keptAlive.js'

let page
afterEach(() => {
  page?.wrapper.unmount()
  page = null
  removeFakeShell()
  document.body.innerHTML = ''
})

async function openLyricPage(handlers, component = LyricVideoPage) {
  const shell = installFakeShell({ pick_audio_files: () => ['/songs/two.wav'], ...handlers })
  page = await mountPage(component, { path: '/studio/lyric-video' })
  await flush()
  return { shell, wrapper: page.wrapper }
}

const line = (text, start, end) => ({ text, start, end, words: [] })

describe('LyricVideoPage', () => {
  it('lets only its own transcription drive the status, progress and duration', async () => {
    let finish
    const { shell, wrapper } = await openLyricPage({
      lyric_video_run: () => new Promise((resolve) => (finish = resolve)),
    })
    await wrapper.get('[data-testid="lyric-pick-audio"]').trigger('click')
    await flush()
    // A run from an earlier visit, still going, reports on its song.
    shell.emit('lyric-video-progress', { message: '听写 旧歌', percent: 40, duration: 300 })
    shell.emit('footage-index-progress', { message: '旧画面', index: 1, total: 2 })
    await flush()
    expect(wrapper.get('[data-testid="lyric-status"]').text()).not.toContain('旧')
    expect(
      wrapper.find('[data-testid="lyric-progress"]').exists()
        ? wrapper.get('[data-testid="lyric-progress"]').text()
        : '',
    ).not.toBe('40%')

    await wrapper.get('[data-testid="lyric-transcribe"]').trigger('click')
    await flush()
    shell.emit('lyric-video-progress', { message: '听写中', percent: 30, duration: 0 })
    await flush()
    expect(wrapper.get('[data-testid="lyric-status"]').text()).toBe('听写中')
    expect(wrapper.get('[data-testid="lyric-progress"]').text()).toBe('30%')
    finish({ language: 'zh', duration: 12, lines: [] })
    await flush()
  })

  // The layout keeps the page alive while another is shown: the line events
  // and the end of a transcription still reach it then, and must not start
  // the song no one can see or stop.
  it('starts no play-along while hidden, and shows the song paused where it was left', async () => {
    let finish
    const kept = keptAlive(LyricVideoPage)
    const { shell, wrapper } = await openLyricPage(
      { lyric_video_run: () => new Promise((resolve) => (finish = resolve)) },
      kept.Host,
    )
    await wrapper.get('[data-testid="lyric-pick-audio"]').trigger('click')
    await flush()
    const audio = wrapper.get('[data-testid="lyric-page"] audio').element
    await wrapper.get('[data-testid="lyric-transcribe"]').trigger('click')
    await flush()
    shell.emit('lyric-video-line', { line: line('第一句', 0, 4), duration: 12 })
    await flush()
    expect(audio.paused).toBe(false)
    audio.currentTime = 1.5

    await kept.hide()
    expect(audio.paused).toBe(true)
    shell.emit('lyric-video-line', { line: line('第二句', 4, 8), duration: 12 })
    await flush()
    expect(audio.paused).toBe(true)
    finish({ language: 'zh', duration: 12, lines: [line('第一句', 0, 4), line('第二句', 4, 8)] })
    await flush()
    expect(audio.paused).toBe(true)

    await kept.show()
    await flush()
    expect(audio.paused).toBe(true)
    expect(audio.currentTime).toBe(1.5)
    expect(wrapper.get('[data-testid="lyric-play"]').text()).not.toContain('暂停')
    // The user's own play goes on from there.
    await wrapper.get('[data-testid="lyric-play"]').trigger('click')
    expect(audio.paused).toBe(false)
    expect(audio.currentTime).toBe(1.5)
  })
})
