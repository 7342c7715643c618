import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, onMounted } from 'vue'
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import App from '../src/frame/App.vue'
import { createAppRouter } from '../src/frame/router.js'
import { useAuthStore } from '../src/frame/stores/auth.js'
import { showToast, toastState } from '../src/frame/toast.js'
import { reportError } from '../src/frame/errorReporter.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { PRELOAD_TIMEOUT_MS, preloadPages } from './support/preloadPages.js'

vi.mock('../src/frame/errorReporter.js', () => ({ reportError: vi.fn(), reportClientError: vi.fn() }))

// Pages that count how often they are created, to see which ones stay alive.
const created = vi.hoisted(() => ({}))
function countingPage(name) {
  return {
    default: defineComponent({
      name,
      setup() {
        onMounted(() => (created[name] = (created[name] ?? 0) + 1))
        return () => h('div', { 'data-testid': `page-${name}` }, name)
      },
    }),
  }
}
vi.mock('../src/pages/stems/StemSeparatePage.vue', () => countingPage('StemSeparatePage'))
vi.mock('../src/pages/studio/TracksPage.vue', () => countingPage('TracksPage'))
vi.mock('../src/pages/music/UploadMusicPage.vue', () => countingPage('UploadMusicPage'))
vi.mock('../src/pages/arrange/AutoArrangePage.vue', () => ({
  default: defineComponent({
    name: 'AutoArrangePage',
    setup() {
      return () => {
        throw new Error('render exploded')
      }
    },
  }),
}))

const CREATOR = { id: 3, username: 'mia', is_admin: false, can_edit_published: false }
const ADMIN = { id: 1, username: 'root', is_admin: true, can_edit_published: true }

let shell
let wrapper

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms)
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0)
}

async function openStudio({
  me = CREATOR,
  path = '/studio/dashboard',
  update = { has_update: false },
  stored = 'tok',
  username,
} = {}) {
  setActivePinia(createPinia())
  shell = installFakeShell({
    get_version: () => '1.4.33',
    load_config: () => ({ token: stored, username: username ?? me.username }),
    save_config: () => null,
    get_me: () => me,
    logout: () => null,
    studio_heartbeat: () => null,
    check_update: () => update,
    get_packs: () => [],
    contract_pending_transfer: () => [],
  })
  const router = createAppRouter(createMemoryHistory())
  const pinia = createPinia()
  setActivePinia(pinia)
  router.push(path)
  await settle()
  wrapper = mount(App, { global: { plugins: [pinia, router] }, attachTo: document.body })
  await settle()
  return { router, auth: useAuthStore() }
}

const $ = (id) => wrapper.find(`[data-testid="${id}"]`)

beforeAll(preloadPages, PRELOAD_TIMEOUT_MS)

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.setItem('korval_legal_accepted_v3', '1')
  for (const k of Object.keys(created)) delete created[k]
  vi.mocked(reportError).mockClear()
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeShell()
  vi.useRealTimers()
  localStorage.clear()
  document.body.innerHTML = ''
})

describe('StudioView', () => {
  it('hides the admin-only entries from a creator and shows them to an admin', async () => {
    await openStudio({ me: CREATOR })
    expect($('nav-genre-midi-train').exists()).toBe(false)
    expect($('nav-ace-step').exists()).toBe(false)
    expect($('user-role').text()).toBe('创作者')
    wrapper.unmount()
    await openStudio({ me: ADMIN })
    expect($('nav-genre-midi-train').exists()).toBe(true)
    expect($('nav-ace-step').exists()).toBe(true)
    expect($('user-role').text()).toBe('管理员')
  })

  it.each([
    ['mia', 'M', 'mia'],
    ['', '?', '用户'],
  ])('shows the user %j with avatar %j and name %j', async (name, letter, shown) => {
    const { auth } = await openStudio({ me: { ...CREATOR, username: name } })
    expect(auth.username).toBe(name)
    expect($('user-avatar').text()).toBe(letter)
    expect($('user-name').text()).toBe(shown)
  })

  it('sends the heartbeat at mount and every 30 s, and stops after unmount', async () => {
    await openStudio()
    expect(shell.callsOf('studio_heartbeat')).toEqual([{ cmd: 'studio_heartbeat', args: { token: 'tok' } }])
    await settle(30_000)
    await settle(30_000)
    expect(shell.callsOf('studio_heartbeat')).toHaveLength(3)
    wrapper.unmount()
    wrapper = null
    await settle(60_000)
    expect(shell.callsOf('studio_heartbeat')).toHaveLength(3)
  })

  it('checks for updates silently after 3 s; a found update only changes the header button', async () => {
    await openStudio({
      update: { has_update: true, version: '1.5.0', force: true, release_notes: '<b>新</b>' },
    })
    await settle(2_999)
    expect(shell.callsOf('check_update')).toHaveLength(0)
    await settle(1)
    expect(shell.callsOf('check_update')).toHaveLength(1)
    expect($('update-button').text()).toBe('有新版本')
    expect($('update-prompt').exists()).toBe(false)
    expect(toastState.visible).toBe(false)
    await $('update-button').trigger('click')
    expect($('update-prompt').text()).toContain('发现新版本 v1.5.0')
    expect($('update-prompt').find('b').exists()).toBe(false)
  })

  it('asks again from the header button and tells when the version is current or the check fails', async () => {
    await openStudio()
    await settle(3_000)
    await $('update-button').trigger('click')
    await settle()
    expect(toastState.text).toBe('当前已是最新版本 v1.4.33')
    shell.handlers.check_update = () => {
      throw 'HTTP 500'
    }
    await $('update-button').trigger('click')
    await settle()
    expect(toastState.text).toBe('检查更新接口暂不可用')
  })

  it('opens the forced legal dialog at mount until the texts are accepted', async () => {
    localStorage.clear()
    await openStudio()
    const dialog = document.body.querySelector('[data-testid="legal-dialog"]')
    expect(dialog?.getAttribute('data-forced')).toBe('true')
    wrapper.unmount()
    localStorage.setItem('korval_legal_accepted_v3', '1')
    await openStudio()
    expect(document.body.querySelector('[data-testid="legal-dialog"]')).toBeNull()
  })

  it('keeps the stem separation and upload pages alive across navigation but recreates the tracks page', async () => {
    const { router } = await openStudio()
    for (const path of [
      '/studio/stem-separate',
      '/studio/upload-music',
      '/studio/dashboard',
      '/studio/stem-separate',
      '/studio/upload-music',
      '/studio/tracks',
      '/studio/dashboard',
      '/studio/tracks',
    ]) {
      await router.push(path)
      await settle()
    }
    expect(created).toEqual({ StemSeparatePage: 1, UploadMusicPage: 1, TracksPage: 2 })
  })

  it.each([
    ['/studio/dashboard', false, '工作台概览', null],
    ['/studio/stem-separate', true, null, '音源分离'],
    ['/studio/ai-generate?tool=cover', true, '上传翻唱', 'KORVAL AI Studio'],
    ['/studio/upload-music', false, '上传音乐', null],
  ])('%s has compact header %s, title %j and kicker %j', async (path, compact, title, kicker) => {
    await openStudio({ path })
    expect($('studio-header').attributes('data-compact')).toBe(String(compact))
    if (title) expect($('studio-title').text()).toBe(title)
    if (kicker) expect($('studio-kicker').text()).toBe(kicker)
    expect($('page-area').classes()).toContain(compact ? 'overflow-hidden' : 'p-6')
  })

  it('titles the admin genre page differently from its sidebar entry', async () => {
    await openStudio({ me: ADMIN, path: '/studio/dashboard' })
    await $('nav-genre-midi-train').trigger('click')
    await settle()
    expect($('studio-kicker').text()).toBe('我的流派编曲')
  })

  it('opens the generation sub-list with a push and toggles it on the route, keeping it open after', async () => {
    const { router } = await openStudio()
    expect($('ai-tool-list').exists()).toBe(false)
    await $('nav-ai-generate').trigger('click')
    await settle()
    expect(router.currentRoute.value.fullPath).toBe('/studio/ai-generate?tool=generate')
    expect($('ai-tool-list').exists()).toBe(true)
    await $('ai-tool-wav').trigger('click')
    await settle()
    expect(router.currentRoute.value.query.tool).toBe('wav')
    expect($('studio-title').text()).toBe('WAV 转换')
    expect($('ai-tool-wav').classes()).toContain('text-brand-300')
    await $('nav-ai-generate').trigger('click')
    expect($('ai-tool-list').exists()).toBe(false)
    await $('nav-ai-generate').trigger('click')
    await router.push('/studio/packs')
    await settle()
    expect($('ai-tool-list').exists()).toBe(true)
  })

  it('replaces a page that throws while rendering with the error panel, and "重试" goes to the dashboard', async () => {
    const { router } = await openStudio()
    await router.push('/studio/auto-arrange')
    await settle()
    expect($('page-error').text()).toContain('页面加载失败')
    expect($('page-error-message').text()).toBe('render exploded')
    expect(reportError).toHaveBeenCalledWith('vue', expect.any(Error), 'StudioView.onErrorCaptured')
    expect($('sidebar').exists()).toBe(true)
    await $('page-error-retry').trigger('click')
    await settle()
    expect(router.currentRoute.value.name).toBe('dashboard')
    expect($('page-error').exists()).toBe(false)
    expect($('dashboard').exists()).toBe(true)
  })

  it('signs out to the sign-in page', async () => {
    const { router, auth } = await openStudio()
    await $('logout-button').trigger('click')
    await settle()
    expect(shell.callsOf('logout')[0].args).toEqual({ token: 'tok' })
    expect(auth.isLoggedIn).toBe(false)
    expect(router.currentRoute.value.name).toBe('login')
  })

  it('opens the legal texts in reading mode from the about dialog', async () => {
    await openStudio()
    await $('about-button').trigger('click')
    expect($('about-version').text()).toBe('版本 v1.4.33 · 企业内部版')
    await $('about-legal-privacy').trigger('click')
    await settle()
    expect($('about-dialog').exists()).toBe(false)
    const dialog = document.body.querySelector('[data-testid="legal-dialog"]')
    expect(dialog.getAttribute('data-forced')).toBe('false')
    expect(
      document.body.querySelector('[data-testid="legal-tab-privacy"]').getAttribute('aria-selected'),
    ).toBe('true')
  })
})

describe('a sign-in the configuration could not keep', () => {
  it('is said above every page until the user closes the notice', async () => {
    const { router, auth } = await openStudio({ stored: '' })
    expect($('session-not-saved').exists()).toBe(false)
    shell.handlers.login = () => ({ token: 'fresh', user: CREATOR })
    shell.handlers.save_config = () => {
      throw '无法写入配置文件'
    }
    await auth.login('mia', 'pw')
    await router.push({ name: 'dashboard' })
    await settle()
    expect($('session-not-saved').attributes('role')).toBe('alert')
    expect($('session-not-saved').text()).toContain('下次启动需要重新登录')
    expect($('session-not-saved-reason').text()).toBe('原因：无法写入配置文件')
    await router.push({ name: 'packs' })
    await settle()
    expect($('session-not-saved').exists()).toBe(true)
    await $('session-not-saved-close').trigger('click')
    expect($('session-not-saved').exists()).toBe(false)
    expect(auth.isLoggedIn).toBe(true)
  })
})

describe('toast', () => {
  it('replaces its text and hides 3.5 s after the last show', async () => {
    showToast('一')
    await vi.advanceTimersByTimeAsync(3_000)
    showToast('二')
    await vi.advanceTimersByTimeAsync(3_499)
    expect(toastState).toEqual({ text: '二', visible: true })
    await vi.advanceTimersByTimeAsync(1)
    expect(toastState.visible).toBe(false)
  })
})
