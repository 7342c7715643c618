import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useAuthStore } from '../src/frame/stores/auth.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'

let shell
let auth

beforeEach(() => {
  setActivePinia(createPinia())
  shell = installFakeShell({
    load_config: () => ({ token: 'stored', username: 'mia', sample_library_root: '/s' }),
    save_config: () => null,
    get_me: () => ({ id: 3, username: 'Mia', is_admin: true, can_edit_published: true }),
    login: () => ({
      token: 'fresh',
      user: { id: 3, username: 'mia', is_admin: false, can_edit_published: true },
    }),
    logout: () => null,
  })
  auth = useAuthStore()
})
afterEach(removeFakeShell)

describe('auth store', () => {
  it('hydrates the token and name from the file once, flags staying false', async () => {
    await auth.hydrate()
    await auth.hydrate()
    expect(auth.$state).toEqual({
      token: 'stored',
      username: 'mia',
      isAdmin: false,
      canEditPublished: false,
      hydrated: true,
      notSavedReason: '',
    })
    expect(auth.isLoggedIn).toBe(true)
    expect(shell.callsOf('load_config')).toHaveLength(1)
  })

  it('takes the answer the shell asked as the document started, once, and asks the program after', async () => {
    const taken = []
    shell.takeEarlyAnswer = (cmd) => {
      taken.push(cmd)
      return taken.length === 1 ? Promise.resolve({ token: 'asked early', username: 'eve' }) : null
    }
    await auth.hydrate()
    expect(taken).toEqual(['load_config'])
    expect(auth.$state).toMatchObject({ token: 'asked early', username: 'eve', hydrated: true })
    expect(shell.callsOf('load_config')).toHaveLength(0)
    // A second page life (a new store) asks the program itself.
    setActivePinia(createPinia())
    const next = useAuthStore()
    await next.hydrate()
    expect(next.token).toBe('stored')
    expect(shell.callsOf('load_config')).toHaveLength(1)
  })

  it('treats a failing early question as no remembered session', async () => {
    shell.takeEarlyAnswer = () => Promise.reject('io error')
    await auth.hydrate()
    expect(auth.$state).toMatchObject({ token: '', username: '', hydrated: true })
    expect(shell.callsOf('load_config')).toHaveLength(0)
  })

  it.each([
    ['an empty token', () => ({ token: '', username: 'ghost' })],
    [
      'a failing read',
      () => {
        throw 'io error'
      },
    ],
  ])('treats %s as no remembered session', async (_case, reply) => {
    shell.handlers.load_config = reply
    await auth.hydrate()
    expect(auth.$state).toMatchObject({ token: '', username: '', hydrated: true })
  })

  it('init validates after hydrating and takes the flags from get_me', async () => {
    await auth.init()
    expect(auth.$state).toMatchObject({
      token: 'stored',
      username: 'Mia',
      isAdmin: true,
      canEditPublished: true,
    })
    expect(shell.callsOf('get_me')[0].args).toEqual({ token: 'stored' })
  })

  it('ends the session and clears the file on any validation failure', async () => {
    shell.handlers.get_me = () => {
      throw 'HTTP 502'
    }
    shell.handlers.save_config = () => {
      throw 'disk full'
    }
    await auth.init()
    expect(auth.$state).toMatchObject({ token: '', username: '', isAdmin: false, canEditPublished: false })
    expect(shell.callsOf('save_config').map((c) => c.args)).toEqual([{ token: '', username: '' }])
  })

  it('does not validate without a token', async () => {
    await auth.validateSession()
    expect(shell.callsOf('get_me')).toHaveLength(0)
  })

  it('logs in with the values unchanged and remembers token and name', async () => {
    await auth.login(' mia ', ' pw ')
    expect(shell.callsOf('login')[0].args).toEqual({ username: ' mia ', password: ' pw ' })
    expect(auth.$state).toEqual({
      token: 'fresh',
      username: 'mia',
      isAdmin: false,
      canEditPublished: true,
      hydrated: true,
      notSavedReason: '',
    })
    expect(shell.callsOf('save_config')[0].args).toEqual({ token: 'fresh', username: 'mia' })
  })

  it('rejects a refused login with its text and changes nothing', async () => {
    shell.handlers.login = () => {
      throw '密码错误'
    }
    await expect(auth.login('mia', 'x')).rejects.toBe('密码错误')
    expect(auth.$state).toMatchObject({ token: '', username: '' })
    expect(shell.callsOf('save_config')).toHaveLength(0)
  })

  // The server accepted the sign-in; a configuration that cannot be written
  // (read-only, full, a folder in the file's place) used to keep the user on
  // the sign-in screen.
  it.each([
    ['写入失败：Permission denied (os error 13)', '写入失败：Permission denied (os error 13)'],
    [new Error('配置目录不可写'), '配置目录不可写'],
    ['', '未知原因'],
  ])('signs in for this run when the session cannot be saved (%j)', async (failure, reason) => {
    const saves = []
    shell.handlers.save_config = (args) => {
      saves.push(args)
      throw failure
    }
    await expect(auth.login('mia', 'pw')).resolves.toBeUndefined()
    expect(auth.$state).toMatchObject({ token: 'fresh', username: 'mia', notSavedReason: reason })
    expect(auth.isLoggedIn).toBe(true)
    // A session remembered before is cleared, or it would come back at the
    // next start in this one's place.
    expect(saves).toEqual([
      { token: 'fresh', username: 'mia' },
      { token: '', username: '' },
    ])
    await auth.logout()
    expect(auth.notSavedReason).toBe('')
  })

  it('forgets an earlier failure to save at a sign-in that is saved', async () => {
    shell.handlers.save_config = () => {
      throw 'read-only'
    }
    await auth.login('mia', 'pw')
    shell.handlers.save_config = () => null
    await auth.login('mia', 'pw')
    expect(auth.notSavedReason).toBe('')
  })

  it('signs out at once, tells the server, clears the file and never rejects', async () => {
    await auth.login('mia', 'pw')
    let tokenWhenServerAsked = null
    shell.handlers.logout = ({ token }) => {
      tokenWhenServerAsked = auth.token
      expect(token).toBe('fresh')
      throw 'connection refused'
    }
    await expect(auth.logout()).resolves.toBeUndefined()
    expect(tokenWhenServerAsked).toBe('')
    expect(auth.$state).toEqual({
      token: '',
      username: '',
      isAdmin: false,
      canEditPublished: false,
      hydrated: true,
      notSavedReason: '',
    })
    expect(shell.callsOf('save_config').at(-1).args).toEqual({ token: '', username: '' })
  })

  // A slow validation of the remembered token may come back after the user
  // signed out and in again; its answer belongs to a session that is gone.
  it.each([
    ['refuses', () => Promise.reject('HTTP 401')],
    [
      'accepts',
      () => Promise.resolve({ id: 9, username: 'old-admin', is_admin: true, can_edit_published: true }),
    ],
  ])('leaves a newer sign-in alone when the old validation %s late', async (_case, answer) => {
    await auth.hydrate()
    let release
    shell.handlers.get_me = () => new Promise((r) => (release = r)).then(answer)
    const validation = auth.validateSession()
    await auth.logout()
    await auth.login('mia', 'pw')
    const savesBefore = shell.callsOf('save_config').length
    release()
    await validation
    expect(auth.$state).toEqual({
      token: 'fresh',
      username: 'mia',
      isAdmin: false,
      canEditPublished: true,
      hydrated: true,
      notSavedReason: '',
    })
    expect(shell.callsOf('save_config')).toHaveLength(savesBefore)
  })

  it('does not call the server when signing out without a session', async () => {
    await auth.logout()
    expect(shell.callsOf('logout')).toHaveLength(0)
    expect(shell.callsOf('save_config')).toHaveLength(1)
  })
})
