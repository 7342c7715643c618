// The notice that the program's file server could not start: shown inside
// the program when local files come without it, once a run.
import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import LocalFilesNotice from '../src/frame/LocalFilesNotice.vue'
import { localFilesNotice } from '../src/frame/localFilesNotice.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'

const served = (p) => 'http://127.0.0.1:40123/0a1b' + p
const unserved = (p) => 'korval-asset://localhost' + p
const TEXT = '本地音频服务未能启动，本次运行中无法播放本地音频和视频'

function shown(wrapper) {
  return wrapper.find('[data-testid="local-files-unavailable"]')
}

describe('LocalFilesNotice', () => {
  afterEach(() => {
    removeFakeShell()
    localFilesNotice.dismissed = false
  })

  it.each([
    ['the program without its file server', unserved, true],
    ['the program with its file server', served, false],
    ['a page outside the program', null, false],
  ])('%s', (_, localFileUrl, expected) => {
    if (localFileUrl) installFakeShell().localFileUrl = localFileUrl
    const wrapper = mount(LocalFilesNotice)
    expect(shown(wrapper).exists()).toBe(expected)
    if (expected) expect(shown(wrapper).text()).toContain(TEXT)
  })

  it('is said once a run: put away, it stays away on the next page', async () => {
    installFakeShell().localFileUrl = unserved
    const first = mount(LocalFilesNotice)
    await first.find('[data-testid="local-files-unavailable-close"]').trigger('click')
    expect(shown(first).exists()).toBe(false)
    first.unmount()
    expect(shown(mount(LocalFilesNotice)).exists()).toBe(false)
  })
})
