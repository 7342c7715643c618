import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from '../src/frame/router.js'
import { PRELOAD_TIMEOUT_MS, preloadPages } from './support/preloadPages.js'
import { useAuthStore } from '../src/frame/stores/auth.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'

const CREATOR = { id: 3, username: 'mia', is_admin: false, can_edit_published: false }
const ADMIN = { id: 1, username: 'root', is_admin: true, can_edit_published: true }

function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

// A fresh page life: store, router and native side.
function boot({ stored = '', me = CREATOR } = {}) {
  setActivePinia(createPinia())
  const shell = installFakeShell({
    load_config: () => ({ token: stored, username: stored ? 'remembered' : '', sample_library_root: '' }),
    save_config: () => null,
    get_me:
      typeof me === 'function'
        ? me
        : () => {
            if (me instanceof Error || typeof me === 'string') throw me
            return me
          },
    login: ({ username }) => ({ token: 'tok-' + username, user: { ...CREATOR, username } }),
    logout: () => null,
  })
  const router = createAppRouter(createMemoryHistory())
  return { shell, router, auth: useAuthStore() }
}

async function land(router, path) {
  await router.push(path).catch(() => {})
  await router.isReady().catch(() => {})
  await flush()
  return router.currentRoute.value.fullPath
}

afterEach(removeFakeShell)

beforeAll(preloadPages, PRELOAD_TIMEOUT_MS)

describe('navigation guard', () => {
  it.each([
    // where the page was, what the file holds, what get_me answers, where it ends
    ['/studio/tracks', 'tok', CREATOR, '/studio/tracks'],
    ['/studio/tracks', 'tok', 'network unreachable', '/login'],
    ['/studio/ace-step', 'tok', ADMIN, '/studio/dashboard'],
    ['/studio/genre-midi-train', 'tok', ADMIN, '/studio/dashboard'],
    ['/studio/packs', '', CREATOR, '/login'],
    ['/login', 'tok', CREATOR, '/studio/dashboard'],
    ['/', 'tok', CREATOR, '/studio/dashboard'],
    ['/studio', 'tok', CREATOR, '/studio/dashboard'],
    ['/studio/', 'tok', CREATOR, '/studio/dashboard'],
    ['/no/such/page', '', CREATOR, '/login'],
    ['/no/such/page', 'tok', CREATOR, '/studio/dashboard'],
    ['/studio/ai-generate', 'tok', CREATOR, '/studio/ai-generate?tool=generate'],
    ['/studio/ai-generate?tool=cover', 'tok', CREATOR, '/studio/ai-generate?tool=cover'],
    ['/studio/ai-generate?tool=nope&x=1', 'tok', CREATOR, '/studio/ai-generate?tool=generate&x=1'],
    ['/studio/ai-generate?tool=cover&tool=wav', 'tok', CREATOR, '/studio/ai-generate?tool=generate'],
    ['/studio/ai-generate?tool=constructor', 'tok', CREATOR, '/studio/ai-generate?tool=generate'],
  ])('%s with stored token %j and get_me %j lands on %s', async (start, stored, me, expected) => {
    const { router } = boot({ stored, me })
    expect(await land(router, start)).toBe(expected)
  })

  it('clears the file when a remembered session fails to validate', async () => {
    const { router, shell, auth } = boot({ stored: 'tok', me: 'unauthorized' })
    await land(router, '/studio/tracks')
    expect(auth.token).toBe('')
    expect(shell.callsOf('save_config')).toEqual([{ cmd: 'save_config', args: { token: '', username: '' } }])
  })

  it('keeps the dashboard after validation makes a remembered admin an admin again', async () => {
    const { router, auth } = boot({ stored: 'tok', me: ADMIN })
    expect(await land(router, '/studio/ace-step')).toBe('/studio/dashboard')
    expect(auth.isAdmin).toBe(true)
    expect(router.currentRoute.value.name).toBe('dashboard')
  })

  it('acts on the route current when the validation finishes, not where it started', async () => {
    const me = deferred()
    const { router } = boot({ stored: 'tok', me: () => me.promise })
    expect(await land(router, '/studio/packs')).toBe('/studio/packs')
    expect(await land(router, '/studio/reviews')).toBe('/studio/reviews')
    me.reject('offline')
    await flush()
    expect(router.currentRoute.value.fullPath).toBe('/login')
  })

  it('ends on the sign-in page even when validation fails before the first page is shown', async () => {
    const { router } = boot({ stored: 'tok', me: 'offline' })
    // The lazy tracks page is still loading when get_me has already failed.
    expect(await land(router, '/studio/tracks')).toBe('/login')
  })

  it('reads the file once and validates once across sign-out and sign-in', async () => {
    const { router, shell, auth } = boot({ stored: '' })
    expect(await land(router, '/studio/packs')).toBe('/login')
    await auth.login('mia', 'pw')
    expect(await land(router, '/studio/dashboard')).toBe('/studio/dashboard')
    expect(shell.callsOf('get_me')).toHaveLength(1)

    await auth.logout()
    expect(await land(router, '/studio/packs')).toBe('/login')
    await auth.login('mia', 'pw')
    expect(await land(router, '/studio/dashboard')).toBe('/studio/dashboard')

    expect(shell.callsOf('load_config')).toHaveLength(1)
    expect(shell.callsOf('get_me')).toHaveLength(1)
  })

  it('lets every early navigation wait for the one reading of the file', async () => {
    const file = deferred()
    const { router, shell } = boot()
    shell.handlers.load_config = () => file.promise
    const first = router.push('/studio/packs')
    const second = router.push('/studio/reviews')
    await flush()
    expect(router.currentRoute.value.fullPath).toBe('/')
    file.resolve({ token: 'tok', username: 'mia' })
    await Promise.allSettled([first, second])
    await flush()
    expect(shell.callsOf('load_config')).toHaveLength(1)
    expect(router.currentRoute.value.fullPath).toBe('/studio/reviews')
  })
})
