// The settings page with the native side answered by a stand-in shell: each
// card's checks, the update run's settings-page differences, the sample
// library, the legal texts and sign-out.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import SettingsPage from '../src/pages/studio/SettingsPage.vue'
import { toastState } from '../src/frame/toast.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { answerPageDialogs, clearPageDialogs } from './support/pageDialogs.js'

const EVENT = 'update-download-progress'
const RELEASE = {
  has_update: true,
  version: '1.5.0',
  download_url: 'http://127.0.0.1:18080/downloads/release-1.5.0/korval-setup',
  manifest_url: 'http://127.0.0.1:18080/downloads/release-1.5.0/manifest.json',
  release_notes: '新功能',
  force: false,
}
const CURRENT = {
  has_update: false,
  version: '1.4.33',
  download_url: '',
  manifest_url: '',
  release_notes: '',
  force: false,
}
const CREDITS = { code: 200, data: { credits: 1200, reserved: 0, wallet_balance: 90 } }

function handlers(extra = {}) {
  return {
    get_version: () => '1.4.33',
    check_update: () => CURRENT,
    check_ffmpeg: () => 'ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers',
    suno_http_request: () => ({ status: 200, body: JSON.stringify(CREDITS) }),
    sample_library_settings: () => ({ root: '/home/mia/音色库', indexed: false, manifest: null }),
    logout: () => null,
    save_config: () => null,
    ...extra,
  }
}

let shell
let page

async function openSettings(extra = {}, auth = {}) {
  shell = installFakeShell(handlers(extra))
  page = await mountPage(SettingsPage, { path: '/studio/settings', auth })
  await flush()
  return page
}

const $ = (id) => page.wrapper.find(`[data-testid="${id}"]`)
const text = (id) => $(id).text()

beforeEach(() => {
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => Promise.reject(new TypeError('Load failed'))),
  )
  toastState.text = ''
  toastState.visible = false
})

afterEach(() => {
  page?.wrapper.unmount()
  page = null
  removeFakeShell()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  clearPageDialogs()
  localStorage.clear()
  document.body.innerHTML = ''
})

describe('SettingsPage', () => {
  it('runs every check once on opening and shows the account, credits, environment, library and update', async () => {
    await openSettings({}, { username: 'mia', isAdmin: false })
    const order = shell.calls.map((c) => c.cmd)
    expect(order).toEqual([
      'get_version',
      'check_update',
      'check_ffmpeg',
      'suno_http_request',
      'sample_library_settings',
    ])

    expect(text('settings-username')).toBe('mia')
    expect(text('settings-role')).toBe('创作者')
    expect($('settings-role').classes()).toContain('badge-gray')
    expect(text('settings-server')).toBe('127.0.0.1')

    expect(text('credits-status')).toBe('已连接')
    expect(text('credits-value')).toBe('1200')

    expect(text('settings-version')).toBe('v1.4.33')
    expect(text('ffmpeg-status')).toBe('已安装')
    expect(text('ffmpeg-version')).toContain('ffmpeg version 5.1.6')

    expect(text('samples-root')).toBe('/home/mia/音色库')
    expect(text('samples-indexed')).toBe('尚未扫描索引')
    expect(text('settings-samples')).toContain('自动编曲只读本机采样，默认 ~/音色库。扫描只收舞曲风格包。')

    expect(text('update-current')).toBe('v1.4.33')
    expect(text('update-latest')).toBe('当前已是最新版本')
    expect($('update-start').exists()).toBe(false)
  })

  it('shows an admin with the green badge', async () => {
    await openSettings({}, { isAdmin: true })
    expect(text('settings-role')).toBe('管理员')
    expect($('settings-role').classes()).toContain('badge-green')
  })

  it('works on without a network: the update and credit checks fail in their cards, ffmpeg and the library still answer', async () => {
    await openSettings({
      check_update: () => {
        throw '请求失败：Could not connect to server'
      },
      suno_http_request: () => {
        throw '请求失败：Could not connect to server'
      },
    })
    expect(text('update-check-error')).toBe('更新接口暂不可用')
    expect($('update-latest').exists()).toBe(false)
    expect(text('credits-status')).toBe('连接失败')
    expect($('credits-value').exists()).toBe(false)
    expect(text('ffmpeg-status')).toBe('已安装')
    expect(text('samples-root')).toBe('/home/mia/音色库')
    expect(toastState.visible).toBe(false)
  })

  it.each([
    ['a server without a balance', { status: 200, body: '{"code":200,"data":{}}' }, 'tok', '主站未就绪'],
    ['a refused token', { status: 401, body: '{"code":401,"message":"登录已过期"}' }, 'tok', '主站未就绪'],
    ['no session', null, '', '未登录'],
  ])('reads the credit link for %s as %j', async (_, reply, token, status) => {
    await openSettings({ suno_http_request: () => reply }, { token })
    expect(text('credits-status')).toBe(status)
    expect($('credits-status').find('.badge-gray').exists()).toBe(true)
    if (!token) expect(shell.callsOf('suno_http_request')).toHaveLength(0)
  })

  it('checks the credits again on request, showing "检测中…" meanwhile', async () => {
    await openSettings()
    let answer
    shell.handlers.suno_http_request = () => new Promise((r) => (answer = r))
    await $('credits-recheck').trigger('click')
    expect(text('credits-recheck')).toBe('检测中…')
    expect($('credits-recheck').attributes('disabled')).toBeDefined()
    expect(text('credits-status')).toBe('检测中…')
    answer({ status: 200, body: '{"code":200,"data":{"balance":7.5}}' })
    await flush()
    expect(text('credits-value')).toBe('7.5')
    expect(text('credits-recheck')).toBe('重新检测')
  })

  it('shows a missing ffmpeg with its error and the download link, and checks again on request', async () => {
    await openSettings({
      check_ffmpeg: () => {
        throw '未检测到 ffmpeg：No such file or directory (os error 2)'
      },
    })
    expect($('ffmpeg-status').find('.badge-red').text()).toBe('未检测到')
    expect(text('ffmpeg-error')).toBe('未检测到 ffmpeg：No such file or directory (os error 2)')
    const link = $('ffmpeg-download')
    expect(link.text()).toBe('下载 ffmpeg →')
    expect(link.attributes('target')).toBe('_blank')
    expect(link.attributes('href')).toMatch(/^https:\/\/ffmpeg\.org\//)
    expect($('ffmpeg-version').exists()).toBe(false)

    shell.handlers.check_ffmpeg = () => 'ffmpeg version 6.0'
    await $('ffmpeg-recheck').trigger('click')
    await flush()
    expect(text('ffmpeg-status')).toBe('已安装')
    expect(text('ffmpeg-version')).toBe('ffmpeg version 6.0')
    expect(shell.callsOf('check_ffmpeg')).toHaveLength(2)
  })

  it('removes a stored "suno_api_key" when it opens', async () => {
    localStorage.setItem('suno_api_key', 'sk-old')
    localStorage.setItem('korval_legal_accepted_v3', '1')
    await openSettings()
    expect(localStorage.getItem('suno_api_key')).toBeNull()
    expect(localStorage.getItem('korval_legal_accepted_v3')).toBe('1')
  })

  describe('sample library', () => {
    it('shows the fall-back root when the settings cannot be read', async () => {
      await openSettings({
        sample_library_settings: () => {
          throw '配置读取失败'
        },
      })
      expect(text('samples-root')).toBe('~/音色库')
      expect(text('samples-indexed')).toBe('尚未扫描索引')
    })

    it('changes nothing when the folder dialog is cancelled', async () => {
      await openSettings({ pick_sample_library_root: () => null, set_sample_library_root: () => ({}) })
      await $('samples-pick').trigger('click')
      await flush()
      expect(shell.callsOf('set_sample_library_root')).toHaveLength(0)
      expect(text('samples-root')).toBe('/home/mia/音色库')
      expect($('samples-error').exists()).toBe(false)
      expect($('samples-pick').attributes('disabled')).toBeUndefined()
    })

    it('saves a chosen folder and shows what the native side answers', async () => {
      let choose
      await openSettings({
        pick_sample_library_root: () => new Promise((r) => (choose = r)),
        set_sample_library_root: ({ root }) => ({ root, indexed: true, manifest: { library_root: '/old' } }),
      })
      await $('samples-pick').trigger('click')
      expect($('samples-pick').attributes('disabled')).toBeDefined()
      choose('/data/Samples')
      await flush()
      expect(shell.callsOf('set_sample_library_root')[0].args).toEqual({ root: '/data/Samples' })
      expect(text('samples-root')).toBe('/data/Samples')
      expect(text('samples-indexed')).toBe('已有索引，可在自动编曲页增量扫描')
      expect($('samples-pick').attributes('disabled')).toBeUndefined()
    })

    it('shows a refused folder in the library card', async () => {
      await openSettings({
        pick_sample_library_root: () => '/gone',
        set_sample_library_root: () => {
          throw '目录不存在：/gone'
        },
      })
      await $('samples-pick').trigger('click')
      await flush()
      expect(text('samples-error')).toBe('目录不存在：/gone')
      expect(text('samples-root')).toBe('/home/mia/音色库')
      expect($('update-error').exists()).toBe(false)
    })
  })

  describe('update', () => {
    it('shows a found release with its notes and offers the update', async () => {
      await openSettings({ check_update: () => ({ ...RELEASE, force: true }) })
      expect(text('update-found')).toContain('发现新版本 v1.5.0')
      expect(text('release-notes')).toBe('新功能')
      expect(text('release-force')).toBe('此版本为强制更新，请尽快升级')
      expect(text('update-found')).toContain('下载完成后客户端会自动退出并覆盖安装，装好后自动打开新版本。')
      expect(text('update-start')).toBe('立即更新到 v1.5.0')
      expect($('update-latest').exists()).toBe(false)
    })

    it('reads "当前已是最新版本" and hides the button when the manifest finds every file current', async () => {
      await openSettings({ check_update: () => RELEASE, apply_file_update: () => 'unchanged' })
      await $('update-start').trigger('click')
      await flush()
      expect(text('update-latest')).toBe('当前已是最新版本')
      expect($('update-found').exists()).toBe(false)
      expect($('update-start').exists()).toBe(false)
      expect($('update-error').exists()).toBe(false)
      expect(toastState.visible).toBe(false)
      expect(shell.listenerCount(EVENT)).toBe(0)
    })

    it('shows the progress while downloading and hides the buttons of a run', async () => {
      await openSettings({
        check_update: () => ({ ...RELEASE, manifest_url: '' }),
        download_update: () => new Promise(() => {}),
      })
      await $('update-start').trigger('click')
      await flush()
      shell.emit(EVENT, { downloaded: 1536, total: 3 * 1024 * 1024, percent: 0.05 })
      await flush()
      expect(text('update-progress-label')).toBe('正在下载更新…')
      expect(text('update-progress-percent')).toBe('0.1%')
      expect(text('update-progress-bytes')).toBe('1.5 KB / 3.0 MB · 测速中')
      expect($('update-start').exists()).toBe(false)
      expect($('update-check').attributes('disabled')).toBeDefined()
    })

    it.each([
      [
        'the manifest failing without an installer',
        { download_url: '' },
        { apply_file_update: () => Promise.reject('清单不存在：HTTP 404') },
        '文件清单更新失败',
      ],
      [
        'the installer failing',
        { manifest_url: '' },
        { download_update: () => Promise.reject('签名校验失败') },
        '签名校验失败',
      ],
      ['no address at all', { manifest_url: '', download_url: '' }, {}, '下载地址为空'],
    ])('shows %s as "下载失败：" with the text, without a toast', async (_, release, extra, message) => {
      await openSettings({ check_update: () => ({ ...RELEASE, ...release }), ...extra })
      await $('update-start').trigger('click')
      await flush()
      expect(text('update-error')).toBe(`下载失败：${message}`)
      expect(toastState.visible).toBe(false)
      expect($('update-start').exists()).toBe(true)
      expect(shell.listenerCount(EVENT)).toBe(0)
    })

    it('checks again on request, "检查中…" meanwhile', async () => {
      await openSettings()
      let answer
      shell.handlers.check_update = () => new Promise((r) => (answer = r))
      await $('update-check').trigger('click')
      expect(text('update-check')).toBe('检查中…')
      expect(text('update-checking')).toBe('检查中…')
      answer(RELEASE)
      await flush()
      expect(text('update-start')).toBe('立即更新到 v1.5.0')
      expect(text('update-check')).toBe('检查更新')
    })

    it('drops the progress subscription when the page closes during a run', async () => {
      await openSettings({ check_update: () => RELEASE, apply_file_update: () => new Promise(() => {}) })
      await $('update-start').trigger('click')
      await flush()
      expect(shell.listenerCount(EVENT)).toBe(1)
      page.wrapper.unmount()
      page = null
      expect(shell.listenerCount(EVENT)).toBe(0)
    })
  })

  it.each([
    ['terms', '用户服务协议'],
    ['privacy', '隐私政策'],
    ['ai', 'AI 服务与内容说明'],
  ])('opens the legal texts in reading mode on %s', async (tab, label) => {
    await openSettings()
    expect(text(`settings-legal-${tab}`)).toBe(label)
    await $(`settings-legal-${tab}`).trigger('click')
    await flush()
    const dialog = document.body.querySelector('[data-testid="legal-dialog"]')
    expect(dialog.getAttribute('data-forced')).toBe('false')
    expect(
      document.body.querySelector(`[data-testid="legal-tab-${tab}"]`).getAttribute('aria-selected'),
    ).toBe('true')
  })

  it('keeps the session when the sign-out question is refused, and signs out when it is confirmed', async () => {
    let agree = false
    const confirm = answerPageDialogs(() => agree)
    const { router, auth } = await openSettings()
    await $('settings-logout').trigger('click')
    await flush()
    expect(confirm).toHaveBeenCalledWith('confirm', '确定退出登录？')
    expect(auth.token).toBe('tok')
    expect(shell.callsOf('logout')).toHaveLength(0)

    agree = true
    await $('settings-logout').trigger('click')
    await flush()
    expect(shell.callsOf('logout')[0].args).toEqual({ token: 'tok' })
    expect(auth.isLoggedIn).toBe(false)
    // The sign-in page is loaded on first use, which takes its time on a busy machine.
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe('login'), { timeout: 60000 })
  })
})
