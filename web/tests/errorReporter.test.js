import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  createErrorReporter,
  cut,
  fingerprint,
  installErrorHooks,
  redact,
} from '../src/frame/errorReporter.js'
import { flush } from './support/fakeShell.js'

describe('cut', () => {
  it.each([
    ['abc', 3, 'abc'],
    ['abcd', 3, 'abc…'],
    ['', 5, ''],
    ['x'.repeat(801), 800, 'x'.repeat(800) + '…'],
  ])('cut(%j, %i) is %j', (text, n, expected) => {
    expect(cut(text, n)).toBe(expected)
  })
})

describe('redact', () => {
  it.each([
    ['GET /a?token=abc123&page=2 failed', 'GET /a?token=[redacted]&page=2 failed'],
    ['sent Bearer eyJ.a-b_c and more', 'sent Bearer [redacted] and more'],
    ['Authorization: Bearer s3cr3t', 'Authorization=[redacted] [redacted]'],
    // A quoted value goes whole: a closing quote or a second word of the
    // password used to stay behind.
    ['PASSWORD = "hunter2" next', 'PASSWORD=[redacted] next'],
    ["passwd:'x y'", 'passwd=[redacted]'],
    ['tokenizer ready', 'tokenizer ready'],
    ['bearer   lower.case', 'Bearer [redacted]'],
    ['api_key=k-123&x=1', 'api_key=[redacted]&x=1'],
    ['client secret: s3', 'client secret=[redacted]'],
  ])('%j becomes %j', (text, expected) => {
    expect(redact(text)).toBe(expected)
  })
})

describe('redact: secrets written as JSON or an object', () => {
  it.each([
    ['{"token":"fk_1","page":2}', '{"token":"[redacted]","page":2}'],
    ['{"username":"ann","password":"two words"}', '{"username":"ann","password":"[redacted]"}'],
    ['{"password" : "with \\"quote\\" inside", "x": 1}', '{"password" : "[redacted]", "x": 1}'],
    ['{"access_token":"a","refreshToken":"b"}', '{"access_token":"[redacted]","refreshToken":"[redacted]"}'],
    ['{"clientSecret":"c","apiKey":"d"}', '{"clientSecret":"[redacted]","apiKey":"[redacted]"}'],
    ['{"token":12345,"ok":true}', '{"token":"[redacted]","ok":true}'],
    ['headers {"Authorization":"Bearer abc.def"}', 'headers {"Authorization":"[redacted]"}'],
    ["{'Authorization': 'Basic dXNlcjpwYXNz'}", "{'Authorization': '[redacted]'}"],
    ['body "{\\"password\\":\\"pw 1\\"}" sent', 'body "{\\"password\\":\\"[redacted]\\"}" sent'],
    // The cut ended the text inside the value.
    ['{"password":"hunter2 and mo…', '{"password":"[redacted]"'],
    // Keys that hold no secret keep their values.
    ['{"title":"token ring","count":3}', '{"title":"token ring","count":3}'],
  ])('%j becomes %j', (text, expected) => {
    expect(redact(text)).toBe(expected)
  })
})

describe('redact: Authorization values and bare tokens', () => {
  const jwt = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk'
  const hex = 'fk_' + '0123456789abcdef'.repeat(2)
  const b64url = 'Xq3vN8pL2mK7tR9wY4zA6bC1dE5fG0hJ-_uI'
  it.each([
    ['Authorization: Basic dXNlcjpwYXNz', 'Authorization=[redacted] [redacted]'],
    ['curl -H Basic dXNlcjpwYXNzd29yZA==', 'curl -H Basic [redacted]'],
    [`jwt ${jwt} refused`, 'jwt [redacted] refused'],
    [`GET /api/me?t=${jwt}`, 'GET /api/me?t=[redacted]'],
    [`session ${hex} expired`, 'session [redacted] expired'],
    [`sha ${'A1B2C3D4'.repeat(5)}.`, 'sha [redacted].'],
    [`key ${b64url}`, 'key [redacted]'],
    [`url https://x.test/d/${b64url}/a.mp3`, 'url https://x.test/d/[redacted]/a.mp3'],
    // What a person writes stays: words, paths, file names, short ids,
    // stack frames with hashed file names.
    ['Failed to fetch pack 1234', 'Failed to fetch pack 1234'],
    [
      'at loadPacks (korval://localhost/assets/index-D4f8aB9c.js:12:345)',
      'at loadPacks (korval://localhost/assets/index-D4f8aB9c.js:12:345)',
    ],
    [
      '/home/ann/音乐/my-song-2024-final-master-version-3.mp3',
      '/home/ann/音乐/my-song-2024-final-master-version-3.mp3',
    ],
    ['internationalization_and_localization_settings', 'internationalization_and_localization_settings'],
    ['id 9f86d081884c7d65', 'id 9f86d081884c7d65'],
  ])('%j becomes %j', (text, expected) => {
    expect(redact(text)).toBe(expected)
  })
})

describe('fingerprint', () => {
  it('of "abc" with an empty stack is e2d93e8', () => {
    expect(fingerprint('abc', '')).toBe('e2d93e8')
  })

  it('looks only at the first four lines of the stack', () => {
    const head = 'at a\nat b\nat c\nat d'
    expect(fingerprint('m', head + '\nat e')).toBe(fingerprint('m', head + '\nat z'))
    expect(fingerprint('m', head)).not.toBe(fingerprint('m', 'at a\nat b\nat c\nat x'))
  })

  it('is at most nine characters', () => {
    for (const m of ['', 'a', 'x'.repeat(5000), '中文错误'])
      expect(fingerprint(m, 'at q').length).toBeLessThanOrEqual(9)
  })
})

describe('reportClientError', () => {
  let sent
  let clock
  let reporter
  let token

  beforeEach(() => {
    sent = []
    clock = 1_000_000
    token = ''
    reporter = createErrorReporter({
      send: async (url, init) => {
        sent.push({ url, init, body: JSON.parse(init.body) })
      },
      getVersion: async () => '1.4.33',
      getToken: () => token,
      now: () => clock,
    })
  })

  it('sends the report with the fields in order, cut and redacted', async () => {
    token = 'sess-1'
    reporter.reportClientError({
      source: 'feature',
      message: 'x'.repeat(801),
      stack: 'at f (token=abc) next',
      info: 'password: hunter2',
      route: '/r'.repeat(200),
    })
    await flush()
    expect(sent).toHaveLength(1)
    const [{ url, init, body }] = sent
    expect(url).toBe('http://127.0.0.1:18080/api/veltrane/client-error')
    expect(init).toMatchObject({ method: 'POST', keepalive: true })
    expect(init.headers).toEqual({
      'Content-Type': 'application/json',
      Accept: 'application/json',
      Authorization: 'Bearer sess-1',
    })
    expect(Object.keys(body)).toEqual([
      'source',
      'message',
      'stack',
      'info',
      'route',
      'app_version',
      'platform',
      'fingerprint',
    ])
    expect(body.message).toBe('x'.repeat(800) + '…')
    expect(body.stack).toBe('at f (token=[redacted] next')
    expect(body.info).toBe('password=[redacted]')
    expect(body.route).toHaveLength(301)
    expect(body.app_version).toBe('1.4.33')
    expect(body.fingerprint).toBe(fingerprint(body.message, body.stack))
  })

  it('sends no Authorization header without a session and "unknown error" for an empty message', async () => {
    reporter.reportClientError({ source: 'window', message: '', stack: '', info: '' })
    await flush()
    expect(sent[0].init.headers).not.toHaveProperty('Authorization')
    expect(sent[0].body.message).toBe('unknown error')
  })

  it('sends the same error once within five minutes and again after (fake timers)', async () => {
    vi.useFakeTimers({ now: new Date('2026-09-08T10:00:00Z') })
    try {
      reporter = createErrorReporter({
        send: async (url, init) => sent.push({ body: JSON.parse(init.body) }),
        getVersion: async () => '1.4.33',
      })
      const report = { source: 'vue', message: 'boom', stack: 'at x', info: 'render' }
      reporter.reportClientError(report)
      reporter.reportClientError(report)
      await vi.advanceTimersByTimeAsync(299_999)
      reporter.reportClientError(report)
      expect(sent).toHaveLength(1)
      await vi.advanceTimersByTimeAsync(1)
      reporter.reportClientError(report)
      await vi.advanceTimersByTimeAsync(0)
      expect(sent).toHaveLength(2)
    } finally {
      vi.useRealTimers()
    }
  })

  it('treats messages that differ only past the cut as the same error', async () => {
    reporter.reportClientError({ source: 'vue', message: 'y'.repeat(800) + 'A', stack: 's' })
    reporter.reportClientError({ source: 'vue', message: 'y'.repeat(800) + 'B', stack: 's' })
    await flush()
    expect(sent).toHaveLength(1)
  })

  it('prunes old entries only when the table grows past 200', async () => {
    for (let i = 0; i < 200; i++) reporter.reportClientError({ source: 'vue', message: 'e' + i })
    clock += 300_001
    reporter.reportClientError({ source: 'vue', message: 'fresh' })
    // The old entries were pruned, so an old error is accepted again at once.
    reporter.reportClientError({ source: 'vue', message: 'e0' })
    await flush()
    expect(sent.map((s) => s.body.message).slice(-2)).toEqual(['fresh', 'e0'])
  })

  it('uses "unknown" when the version cannot be read, fetching it once', async () => {
    const getVersion = vi.fn(async () => {
      throw 'no shell'
    })
    reporter = createErrorReporter({
      send: async (u, init) => sent.push(JSON.parse(init.body)),
      getVersion,
      now: () => clock,
    })
    reporter.reportClientError({ source: 'vue', message: 'a' })
    reporter.reportClientError({ source: 'vue', message: 'b' })
    await flush()
    expect(sent.map((b) => b.app_version)).toEqual(['unknown', 'unknown'])
    expect(getVersion).toHaveBeenCalledTimes(1)
  })

  it('swallows a failed send and does not retry within the window', async () => {
    let attempts = 0
    reporter = createErrorReporter({
      send: async () => {
        attempts++
        throw new TypeError('Failed to fetch')
      },
      getVersion: async () => '1',
      now: () => clock,
    })
    expect(() => reporter.reportClientError({ source: 'vue', message: 'net' })).not.toThrow()
    reporter.reportClientError({ source: 'vue', message: 'net' })
    await flush()
    expect(attempts).toBe(1)
  })

  it('turns thrown values into reports', async () => {
    reporter.reportError('promise', 'plain reason', 'unhandledrejection')
    reporter.reportError('vue', undefined)
    const err = new Error('typed')
    reporter.reportError('vue', err, 'setup function')
    await flush()
    expect(sent.map((s) => [s.body.source, s.body.message, s.body.info])).toEqual([
      ['promise', 'plain reason', 'unhandledrejection'],
      ['vue', 'unknown', ''],
      ['vue', 'typed', 'setup function'],
    ])
    expect(sent[2].body.stack).toContain('typed')
  })

  it('builds a window error report from the event', async () => {
    reporter.reportWindowError({ message: 'Script error.', filename: 'app.js', lineno: 3, colno: 9 })
    reporter.reportWindowError({ message: '', filename: '', lineno: 0, colno: 0 })
    await flush()
    expect(sent[0].body).toMatchObject({ source: 'window', message: 'Script error.', info: 'window.error' })
    expect(sent[1].body.message).toBe('window error')
  })
})

describe('installErrorHooks', () => {
  afterEach(() => vi.restoreAllMocks())

  it('routes the app handler, window errors and unhandled rejections to the reporter', () => {
    const reporter = { reportError: vi.fn(), reportWindowError: vi.fn() }
    const app = { config: {} }
    const target = new EventTarget()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    installErrorHooks(app, target, reporter)

    const err = new Error('render')
    app.config.errorHandler(err, null, 'render function')
    expect(console.error).toHaveBeenCalledWith('[KORVAL]', 'render function', err)
    expect(reporter.reportError).toHaveBeenCalledWith('vue', err, 'render function')

    const rejection = new Event('unhandledrejection')
    rejection.reason = 'lost'
    target.dispatchEvent(rejection)
    expect(reporter.reportError).toHaveBeenCalledWith('promise', 'lost', 'unhandledrejection')

    const windowError = new Event('error')
    target.dispatchEvent(windowError)
    expect(reporter.reportWindowError).toHaveBeenCalledWith(windowError)
  })
})
