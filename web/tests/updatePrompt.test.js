// The studio layout's update prompt and its update run, with the native side
// answered by a stand-in shell.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import StudioView from '../src/frame/StudioView.vue'
import { createStudioUpdate } from '../src/frame/update/studioUpdate.js'
import { toastState } from '../src/frame/toast.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'

vi.mock('../src/frame/errorReporter.js', () => ({ reportError: vi.fn(), reportClientError: vi.fn() }))

const EVENT = 'update-download-progress'
const BOTH = {
  has_update: true,
  version: '1.5.0',
  download_url: 'http://127.0.0.1:18080/downloads/release-1.5.0/korval-setup',
  manifest_url: 'http://127.0.0.1:18080/downloads/release-1.5.0/manifest.json',
  release_notes: '修复若干问题\n提升稳定性',
  force: false,
}

function deferred() {
  let resolve
  let reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

let shell
let wrapper

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms)
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0)
}

// The layout after its silent check, with the prompt opened from the header.
async function openPrompt(info, handlers = {}) {
  shell = installFakeShell({
    get_version: () => '1.4.33',
    studio_heartbeat: () => null,
    check_update: () => info,
    get_packs: () => [],
    contract_pending_transfer: () => [],
    ...handlers,
  })
  ;({ wrapper } = await mountPage(StudioView, { path: '/studio/dashboard' }))
  await settle(3_000)
  await $('update-button').trigger('click')
  await settle()
}

const $ = (id) => wrapper.find(`[data-testid="${id}"]`)
const text = (id) => $(id).text()

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.setItem('korval_legal_accepted_v3', '1')
  toastState.visible = false
  toastState.text = ''
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeShell()
  vi.useRealTimers()
  localStorage.clear()
  document.body.innerHTML = ''
})

describe('update prompt', () => {
  it('shows the release, the current version and the notes with their line breaks', async () => {
    await openPrompt(BOTH)
    expect(text('update-prompt-title')).toBe('发现新版本 v1.5.0')
    expect(text('update-prompt-current')).toBe('当前版本 v1.4.33')
    expect($('release-notes').element.textContent).toBe('修复若干问题\n提升稳定性')
    expect($('release-force').exists()).toBe(false)
    expect(text('update-prompt')).toContain('下载完成后客户端会自动退出并覆盖安装，装好后自动打开新版本。')
    expect(text('update-now')).toBe('立即更新')
    await $('update-later').trigger('click')
    expect($('update-prompt').exists()).toBe(false)
  })

  it('has no "稍后" for a forced update, and its backdrop does not close it', async () => {
    await openPrompt({ ...BOTH, force: true })
    expect(text('release-force')).toBe('此版本为强制更新，请尽快升级')
    expect($('update-later').exists()).toBe(false)
    await $('update-prompt').trigger('click')
    expect($('update-prompt').exists()).toBe(true)
  })

  it('closes with "当前文件已是最新" when the manifest finds every file current; the header still offers the update', async () => {
    await openPrompt(BOTH, { apply_file_update: () => 'unchanged' })
    await $('update-now').trigger('click')
    await settle()
    expect(shell.callsOf('apply_file_update')).toEqual([
      { cmd: 'apply_file_update', args: { manifestUrl: BOTH.manifest_url } },
    ])
    expect($('update-prompt').exists()).toBe(false)
    expect(toastState.text).toBe('当前文件已是最新')
    expect(text('update-button')).toBe('有新版本')
    expect(shell.callsOf('download_update')).toHaveLength(0)
    expect(shell.listenerCount(EVENT)).toBe(0)
  })

  it('stays downloading after the manifest update was applied: the program is exiting', async () => {
    await openPrompt(BOTH, { apply_file_update: () => 'applied' })
    await $('update-now').trigger('click')
    await settle()
    expect(text('update-progress-label')).toBe('正在下载更新…')
    expect(text('update-now')).toBe('下载中…')
    expect($('update-now').attributes('disabled')).toBeDefined()
    expect($('update-later').attributes('disabled')).toBeDefined()
    expect(shell.callsOf('download_update')).toHaveLength(0)
  })

  it('falls back to the installer when the manifest update fails, its progress starting again at 0', async () => {
    const download = deferred()
    await openPrompt(BOTH, {
      apply_file_update: () => {
        shell.emit(EVENT, { downloaded: 600, total: 1000, percent: 60 })
        throw '文件校验失败：lib/a.so'
      },
      download_update: () => download.promise,
      apply_update: () => new Promise(() => {}),
    })
    await $('update-now').trigger('click')
    await settle()
    expect(shell.callsOf('download_update')).toEqual([
      { cmd: 'download_update', args: { downloadUrl: BOTH.download_url } },
    ])
    expect(text('update-progress-percent')).toBe('0.0%')
    expect(text('update-progress-bytes')).toBe('0 B / 1000 B · 测速中')
    expect($('update-prompt-error').exists()).toBe(false)

    shell.emit(EVENT, { downloaded: 512, total: 2 * 1024 * 1024, percent: 0.0244140625 })
    await settle()
    expect(text('update-progress-percent')).toBe('0.0%')
    expect(text('update-progress-bytes')).toBe('512 B / 2.0 MB · 测速中')
    await settle(1_000)
    shell.emit(EVENT, { downloaded: 512 + 300 * 1024, total: 2 * 1024 * 1024, percent: 14.67 })
    await settle()
    expect(text('update-progress-percent')).toBe('14.7%')
    // Measured from the manifest's sample 1 s earlier: the estimate is not reset by the fall-back.
    expect(text('update-progress-bytes')).toBe('300.5 KB / 2.0 MB · 299.9 KB/s')

    download.resolve('/tmp/korval-update-x/korval-setup-1.5.0')
    await settle()
    expect(shell.callsOf('apply_update')).toEqual([
      { cmd: 'apply_update', args: { installerPath: '/tmp/korval-update-x/korval-setup-1.5.0' } },
    ])
    expect(text('update-progress-label')).toBe('正在启动安装，客户端即将关闭…')
    expect(text('update-progress-percent')).toBe('100.0%')
    expect(text('update-progress-bytes')).toBe('300.5 KB / 2.0 MB')
    expect(text('update-now')).toBe('正在安装…')
    expect($('update-later').exists()).toBe(false)
  })

  it('fails with "文件清单更新失败" when the manifest fails and there is no installer', async () => {
    await openPrompt(
      { ...BOTH, download_url: '' },
      {
        apply_file_update: () => {
          throw '清单不存在：HTTP 404'
        },
      },
    )
    await $('update-now').trigger('click')
    await settle()
    expect(text('update-prompt-error')).toBe('更新失败：文件清单更新失败')
    expect(toastState.text).toBe('更新失败：文件清单更新失败')
    expect(shell.callsOf('download_update')).toHaveLength(0)
    expect($('update-progress').exists()).toBe(false)
    expect(text('update-now')).toBe('立即更新')
    expect(shell.listenerCount(EVENT)).toBe(0)
  })

  it('shows an installer failure, and the user may start again', async () => {
    let attempts = 0
    await openPrompt(
      { ...BOTH, manifest_url: '' },
      {
        download_update: () => {
          attempts++
          throw '下载失败：HTTP 404 Not Found'
        },
      },
    )
    await $('update-now').trigger('click')
    await settle()
    expect(shell.callsOf('apply_file_update')).toHaveLength(0)
    expect(text('update-prompt-error')).toBe('更新失败：下载失败：HTTP 404 Not Found')
    expect(toastState.text).toBe('更新失败：下载失败：HTTP 404 Not Found')
    expect($('update-later').attributes('disabled')).toBeUndefined()
    await $('update-now').trigger('click')
    await settle()
    expect(attempts).toBe(2)
  })

  it('fails at once with "下载地址为空" when the release names neither address', async () => {
    await openPrompt({ ...BOTH, manifest_url: '', download_url: '' })
    await $('update-now').trigger('click')
    await settle()
    expect(text('update-prompt-error')).toBe('更新失败：下载地址为空')
    expect(toastState.text).toBe('下载地址为空')
    expect(shell.listen).not.toHaveBeenCalled()
    expect(shell.callsOf('apply_file_update')).toHaveLength(0)
    expect(shell.callsOf('download_update')).toHaveLength(0)
  })

  it('reads "未知大小" while the total is unknown', async () => {
    await openPrompt({ ...BOTH, manifest_url: '' }, { download_update: () => new Promise(() => {}) })
    await $('update-now').trigger('click')
    await settle()
    shell.emit(EVENT, { downloaded: 4096, total: 0, percent: 0 })
    await settle()
    expect(text('update-progress-bytes')).toBe('4.0 KB / 未知大小 · 测速中')
  })
})

describe('update run', () => {
  it('ignores a second start while a run is in progress', async () => {
    const manifest = deferred()
    shell = installFakeShell({ apply_file_update: () => manifest.promise })
    const update = createStudioUpdate({ toast: () => {}, currentVersion: () => '1.4.33' })
    update.state.info = BOTH
    const first = update.startRun()
    await settle()
    await update.startRun()
    manifest.resolve('unchanged')
    await first
    expect(shell.callsOf('apply_file_update')).toHaveLength(1)
  })
})
