import { afterEach, describe, expect, it } from 'vitest'
import LyricVideoPage from '../src/pages/lyric/LyricVideoPage.vue'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'

let page
afterEach(() => {
  page?.wrapper.unmount()
  page = null
  removeFakeShell()
  document.body.innerHTML = ''
})

async function openLyricPage(handlers) {
  const shell = installFakeShell({ pick_audio_files: () => ['/songs/two.wav'], ...handlers })
  page = await mountPage(LyricVideoPage, { path: '/studio/lyric-video' })
  await flush()
  return { shell, wrapper: page.wrapper }
}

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
})
