import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import LoginView from '../src/pages/studio/LoginView.vue'
import { reportClientError } from '../src/frame/errorReporter.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { preloadPages } from './support/preloadPages.js'

vi.mock('../src/frame/errorReporter.js', () => ({ reportError: vi.fn(), reportClientError: vi.fn() }))

beforeAll(preloadPages)

afterEach(() => {
  removeFakeShell()
  vi.mocked(reportClientError).mockClear()
  document.body.innerHTML = ''
})

async function showLogin(handlers = {}) {
  const shell = installFakeShell({
    get_version: () => '1.4.33',
    login: ({ username }) => ({
      token: 'tok',
      user: { id: 1, username, is_admin: false, can_edit_published: false },
    }),
    save_config: () => null,
    ...handlers,
  })
  const page = await mountPage(LoginView, { path: '/login', auth: { token: '', username: '' } })
  await flush()
  return { ...page, shell }
}

async function submit(wrapper, username, password) {
  await wrapper.get('[data-testid="login-username"]').setValue(username)
  await wrapper.get('[data-testid="login-password"]').setValue(password)
  await wrapper.get('[data-testid="login-form"]').trigger('submit')
  await flush()
}

describe('LoginView', () => {
  it('asks for both values before calling anything', async () => {
    const { wrapper, shell } = await showLogin()
    await submit(wrapper, '   ', 'pw')
    expect(wrapper.get('[data-testid="login-error"]').text()).toBe('请输入账号和密码')
    await submit(wrapper, 'mia', '')
    expect(shell.callsOf('login')).toHaveLength(0)
  })

  it('sends the account trimmed and the password as typed, then opens the dashboard', async () => {
    const { wrapper, shell, router, auth } = await showLogin()
    await submit(wrapper, '  mia ', '  ')
    expect(shell.callsOf('login')[0].args).toEqual({ username: 'mia', password: '  ' })
    expect(auth.token).toBe('tok')
    expect(router.currentRoute.value.name).toBe('dashboard')
  })

  it('shows a refusal exactly and reports it without the password', async () => {
    const { wrapper } = await showLogin({
      login: () => {
        throw '账号或密码错误'
      },
    })
    await submit(wrapper, ' mia ', 'secret-pw')
    expect(wrapper.get('[data-testid="login-error"]').text()).toBe('账号或密码错误')
    expect(wrapper.get('[data-testid="login-error"]').attributes('role')).toBe('alert')
    expect(reportClientError).toHaveBeenCalledWith({
      source: 'feature',
      message: '[登录失败] 账号或密码错误',
      stack: '',
      info: 'account=mia',
      route: '/login',
    })
    expect(JSON.stringify(vi.mocked(reportClientError).mock.calls)).not.toContain('secret-pw')
    expect(wrapper.get('[data-testid="login-username"]').element.value).toBe(' mia ')
    expect(wrapper.get('[data-testid="login-submit"]').text()).toBe('进入工作台')
  })

  it('opens the dashboard when the session cannot be remembered, keeping the reason for the notice', async () => {
    const { wrapper, router, auth } = await showLogin({
      save_config: () => {
        throw '写入失败：No space left on device (os error 28)'
      },
    })
    await submit(wrapper, 'mia', 'pw')
    expect(wrapper.find('[data-testid="login-error"]').exists()).toBe(false)
    expect(router.currentRoute.value.name).toBe('dashboard')
    expect(auth.notSavedReason).toBe('写入失败：No space left on device (os error 28)')
    expect(reportClientError).not.toHaveBeenCalled()
  })

  it('disables the button while busy so a second submit is impossible', async () => {
    let release
    const { wrapper, shell } = await showLogin({
      login: () => new Promise((r) => (release = () => r({ token: 't', user: {} }))),
    })
    await submit(wrapper, 'mia', 'pw')
    const button = wrapper.get('[data-testid="login-submit"]')
    expect(button.attributes('disabled')).toBeDefined()
    expect(button.text()).toBe('正在验证身份…')
    await wrapper.get('[data-testid="login-form"]').trigger('submit')
    expect(shell.callsOf('login')).toHaveLength(1)
    release()
    await flush()
  })

  it('shows "—" for the version until it is known', async () => {
    const failing = await showLogin({
      get_version: () => {
        throw 'x'
      },
    })
    expect(failing.wrapper.get('[data-testid="login-version"]').text()).toBe('KORVAL Tonvera · v—')
    failing.wrapper.unmount()
    const ok = await showLogin()
    expect(ok.wrapper.get('[data-testid="login-version"]').text()).toBe('KORVAL Tonvera · v1.4.33')
  })

  it('opens the legal texts in reading mode on the chosen tab', async () => {
    const { wrapper } = await showLogin()
    await wrapper.get('[data-testid="login-legal-ai"]').trigger('click')
    await flush()
    expect(document.body.querySelector('[data-testid="legal-dialog"]').getAttribute('data-forced')).toBe(
      'false',
    )
    expect(document.body.querySelector('[data-testid="legal-tab-ai"]').getAttribute('aria-selected')).toBe(
      'true',
    )
  })

  // Drawing in software, the web view repaints up to ten changed areas one
  // by one but more as the one box around them all: 22 bars moving alone,
  // with the scan line far above them, made that box most of the window.
  // The eight phases share the equaliser's box: one area.
  it('moves the equaliser in eight phases, never a bar alone, the 22 bars in place', async () => {
    const { wrapper } = await showLogin()
    expect(wrapper.findAll('.eq-bar[data-motion], [data-motion] [data-motion]')).toHaveLength(0)
    const phases = wrapper.findAll('[data-motion="eq"]')
    expect(phases).toHaveLength(8)
    const bars = phases.flatMap((phase, p) =>
      phase
        .findAll('.eq-bar')
        .map((bar) => ({ p, delay: phase.attributes('data-motion-delay'), left: bar.element.style.left })),
    )
    expect(bars).toHaveLength(22)
    bars.sort((a, b) => parseInt(a.left) - parseInt(b.left))
    bars.forEach(({ p, delay, left }, i) => {
      // Bar n (from 1) stands 11 px after the one before and plays n % 8 steps late.
      expect(left).toBe(`${i * 11}px`)
      expect(p).toBe((i + 1) % 8)
      expect(Number(delay)).toBe(((i + 1) % 8) * 200)
    })
  })
})
