// The generation pages' requests through the native relay, its fall-back to
// the web view's fetch, the cache-busting of studio-server GETs and the
// credit query built on them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { cacheBustedFetch, isDesktopShell, relayFetch, relayTimeoutSecs } from '../src/pages/ai/relayFetch.js'
import { fetchSunoCreditBalance, fetchSunoCredits } from '../src/pages/ai/sunoCredits.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'

const SERVER = 'http://127.0.0.1:18080'
let webFetch

beforeEach(() => {
  webFetch = vi.fn(async () => new Response('{"from":"web"}', { status: 200 }))
  vi.stubGlobal('fetch', webFetch)
})

afterEach(() => {
  removeFakeShell()
  vi.unstubAllGlobals()
})

function relayAnswering(result) {
  return installFakeShell({ suno_http_request: typeof result === 'function' ? result : () => result })
}

describe('relayFetch', () => {
  it.each([
    [undefined, 60],
    [0, 60],
    [0.4, 60],
    [Number.NaN, 60],
    ['soon', 60],
    [2.4, 5],
    [3, 5],
    [-10, 5],
    [6, 6],
    [90, 90],
    [319.6, 320],
  ])('a time-out of %j seconds is relayed as %i', (given, sent) => {
    expect(relayTimeoutSecs(given)).toBe(sent)
  })

  it('relays a request with its method as written, its headers and its text body', async () => {
    const shell = relayAnswering({ status: 201, body: '{"code":200,"data":{"id":7}}' })
    const res = await relayFetch(
      'https://api.example.test/v1/generate',
      {
        method: 'post',
        headers: { Authorization: 'Bearer k', 'Content-Type': 'application/json' },
        body: '{"a":1}',
      },
      2.4,
    )
    expect(shell.callsOf('suno_http_request')[0].args).toEqual({
      url: 'https://api.example.test/v1/generate',
      method: 'post',
      headers: { Authorization: 'Bearer k', 'Content-Type': 'application/json' },
      body: '{"a":1}',
      timeoutSecs: 5,
    })
    expect(res.status).toBe(201)
    expect(res.ok).toBe(true)
    expect(await res.json()).toEqual({ code: 200, data: { id: 7 } })
    expect(res.headers.get('content-type')).toBe('application/json')
    expect(webFetch).not.toHaveBeenCalled()
  })

  it.each([
    [
      'a headers object',
      () =>
        new Headers([
          ['X-One', '1'],
          ['Accept', 'application/json'],
        ]),
      { 'X-One': '1', Accept: 'application/json' },
    ],
    [
      'name and value pairs',
      () => [
        ['X-One', '1'],
        ['X-Two', 2],
      ],
      { 'X-One': '1', 'X-Two': '2' },
    ],
    ['a plain object', () => ({ 'X-One': 'a' }), { 'X-One': 'a' }],
    ['no headers', () => undefined, {}],
  ])('copies %s into a plain map', async (_, headers, map) => {
    const shell = relayAnswering({ status: 200, body: '{}' })
    await relayFetch('https://x.test/', { headers: headers() })
    const args = shell.callsOf('suno_http_request')[0].args
    // Header names are case-insensitive; engines differ in the case a Headers object gives back.
    const lower = (m) => Object.fromEntries(Object.entries(m).map(([k, v]) => [k.toLowerCase(), v]))
    expect(lower(args.headers)).toEqual(lower(map))
    expect(args.method).toBe('GET')
    expect(args.body).toBeNull()
    expect(args.timeoutSecs).toBe(60)
  })

  it.each([
    ['bytes', () => new Uint8Array([1, 2, 3])],
    ['a form', () => new FormData()],
    ['a blob', () => new Blob(['x'])],
  ])('drops a body of %s: the relay carries text only', async (_, body) => {
    const shell = relayAnswering({ status: 200, body: '{}' })
    await relayFetch('https://x.test/up', { method: 'POST', body: body() })
    expect(shell.callsOf('suno_http_request')[0].args.body).toBeNull()
  })

  it('hands error statuses back as responses', async () => {
    relayAnswering({ status: 502, body: '{"msg":"<html>bad gateway</html>"}' })
    const res = await relayFetch('https://x.test/')
    expect(res.status).toBe(502)
    expect(res.ok).toBe(false)
    expect(await res.json()).toEqual({ msg: '<html>bad gateway</html>' })
  })

  it('answers a 204 without a body and without sending the request again', async () => {
    relayAnswering({ status: 204, body: '{}' })
    const res = await relayFetch('https://x.test/', { method: 'DELETE' })
    expect(res.status).toBe(204)
    expect(await res.text()).toBe('')
    expect(webFetch).not.toHaveBeenCalled()
  })

  it('never sends a failed relayed request again through the web view', async () => {
    const shell = relayAnswering(() => {
      throw '请求失败：operation timed out'
    })
    const options = { method: 'POST', headers: { A: '1' }, body: '{"prompt":"x"}' }
    await expect(relayFetch('https://x.test/generate', options, 3)).rejects.toThrow(
      '请求失败：operation timed out',
    )
    expect(shell.callsOf('suno_http_request')).toHaveLength(1)
    expect(webFetch).not.toHaveBeenCalled()
  })

  it.each([
    ['请求失败：Could not connect to server', true],
    ['读取响应失败：Timeout was reached', true],
    ['Suno 请求任务异常：cancelled', false],
    ['缺少参数 url', false],
  ])('rejects with %j as a network break: %s', async (text, network) => {
    relayAnswering(() => {
      throw text
    })
    const error = await relayFetch('https://x.test/p').catch((e) => e)
    expect(error.message).toContain(text)
    expect(error instanceof TypeError).toBe(network)
    expect(/failed to fetch/i.test(error.message)).toBe(network)
  })

  it('rejects, without a second request, when the relayed reply cannot become a response', async () => {
    relayAnswering({ status: 0, body: '' })
    await expect(relayFetch('https://x.test/p')).rejects.toThrow('无法识别的状态')
    expect(webFetch).not.toHaveBeenCalled()
  })

  it('is a plain fetch outside the program', async () => {
    expect(isDesktopShell()).toBe(false)
    const options = { method: 'PUT', body: 'x' }
    await relayFetch('https://x.test/p', options, 10)
    expect(webFetch).toHaveBeenCalledWith('https://x.test/p', options)
  })
})

describe('cacheBustedFetch', () => {
  beforeEach(() => vi.spyOn(Date, 'now').mockReturnValue(1_790_000_000_123))
  afterEach(() => vi.restoreAllMocks())

  it.each([
    [`${SERVER}/api/veltrane/suno/request`, undefined, `${SERVER}/api/veltrane/suno/request?_=1790000000123`],
    [`${SERVER}/api/x?a=1`, 'get', `${SERVER}/api/x?a=1&_=1790000000123`],
    [`${SERVER}/api/x`, 'POST', `${SERVER}/api/x`],
    ['https://api.example.test/v1/record?id=1', 'GET', 'https://api.example.test/v1/record?id=1'],
  ])('sends %s (%s) to %s', async (url, method, sent) => {
    const shell = relayAnswering({ status: 200, body: '{}' })
    await cacheBustedFetch(url, method ? { method } : {}, 30)
    const args = shell.callsOf('suno_http_request')[0].args
    expect(args.url).toBe(sent)
    expect(args.timeoutSecs).toBe(30)
  })

  it('busts the cache outside the program too', async () => {
    await cacheBustedFetch(`${SERVER}/api/x`)
    expect(webFetch).toHaveBeenCalledWith(`${SERVER}/api/x?_=1790000000123`, {})
  })
})

describe('fetchSunoCredits', () => {
  it('asks the studio server with the session token, without a cache-busting parameter', async () => {
    const shell = relayAnswering({
      status: 200,
      body: JSON.stringify({ code: 200, data: { credits: 1200, balance: 3 } }),
    })
    expect((await fetchSunoCredits('tok-1')).credits).toBe(1200)
    expect(shell.callsOf('suno_http_request')[0].args).toEqual({
      url: `${SERVER}/api/veltrane/suno/credits`,
      method: 'GET',
      headers: { Authorization: 'Bearer tok-1', Accept: 'application/json' },
      body: null,
      timeoutSecs: 60,
    })
  })

  it.each([
    ['a balance without credits', 200, { code: 200, data: { balance: 45.5 } }, 45.5],
    ['zero credits', 200, { code: 200, data: { credits: 0, balance: 9 } }, 0],
    ['a refusal status', 401, { code: 200, data: { credits: 5 } }, null],
    ['a code other than 200', 200, { code: 401, message: '未登录', data: { credits: 5 } }, null],
    ['the code as a string', 200, { code: '200', data: { credits: 5 } }, null],
    ['data that is no object', 200, { code: 200, data: [5] }, null],
    ['no data', 200, { code: 200 }, null],
    ['credits as text', 200, { code: 200, data: { credits: '5' } }, null],
    ['neither credits nor balance', 200, { code: 200, data: { reserved: 1 } }, null],
  ])('gives for %s: %j', async (_, status, reply, credits) => {
    relayAnswering({ status, body: JSON.stringify(reply) })
    const record = await fetchSunoCredits('tok')
    expect(record === null ? null : record.credits).toBe(credits)
    relayAnswering({ status, body: JSON.stringify(reply) })
    expect(await fetchSunoCreditBalance('tok')).toBe(credits)
  })

  it.each([
    [
      'every member given',
      {
        credits: 7,
        reserved: 2,
        wallet_balance: 90.5,
        exchange: { kor_per_1000: 40, suno_per_pack: 500, kor_per_pack: 20, label: '20 KOR分 = 500 Suno' },
      },
      {
        credits: 7,
        reserved: 2,
        wallet_balance: 90.5,
        exchange: { kor_per_1000: 40, suno_per_pack: 500, kor_per_pack: 20, label: '20 KOR分 = 500 Suno' },
      },
    ],
    [
      'nothing but the balance',
      { balance: 3 },
      {
        credits: 3,
        reserved: 0,
        wallet_balance: 0,
        exchange: { kor_per_1000: 45, suno_per_pack: 1000, kor_per_pack: 45, label: '45 KOR分 = 1000 Suno' },
      },
    ],
    [
      'members of the wrong types',
      {
        credits: 1,
        reserved: '2',
        wallet_balance: null,
        exchange: { kor_per_1000: '40', suno_per_pack: 800, kor_per_pack: null, label: 12 },
      },
      {
        credits: 1,
        reserved: 0,
        wallet_balance: 0,
        exchange: { kor_per_1000: 45, suno_per_pack: 800, kor_per_pack: 45, label: '45 KOR分 = 1000 Suno' },
      },
    ],
    [
      'an exchange that is no object',
      { credits: 1, exchange: 'x' },
      {
        credits: 1,
        reserved: 0,
        wallet_balance: 0,
        exchange: { kor_per_1000: 45, suno_per_pack: 1000, kor_per_pack: 45, label: '45 KOR分 = 1000 Suno' },
      },
    ],
  ])('reads the credit state with %s', async (_, data, expected) => {
    relayAnswering({ status: 200, body: JSON.stringify({ code: 200, data }) })
    expect(await fetchSunoCredits('tok')).toEqual(expected)
  })

  it("rejects with the relay's text when the relay cannot reach the server", async () => {
    relayAnswering(() => {
      throw '请求失败：Connection refused'
    })
    await expect(fetchSunoCredits('tok')).rejects.toThrow('请求失败：Connection refused')
    expect(webFetch).not.toHaveBeenCalled()
  })
})
