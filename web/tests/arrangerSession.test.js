import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  CORPUS,
  createArrangerSession,
  GENERATE,
  GENRE_STORAGE_KEY,
  NO_ANSWER,
  NO_RESULT,
} from '../src/pages/arrange/genreTrain/arrangerSession.js'
import { usePressPlace } from '../src/frame/pressError.js'
import { arrangerRequest } from '../src/pages/arrange/genreTrain/arrangerClient.js'
import {
  previewSeconds,
  renderPreview,
  encodeWav,
  voiceFor,
} from '../src/pages/arrange/genreTrain/previewAudio.js'

const score = (end = 2) => ({
  bpm: 120,
  instruments: [{ name: 'Lead', notes: [{ pitch: 60, start: 0, end, velocity: 90 }] }],
})

// The session as the page drives it: its presses run through the page's
// error line, whose text for a group `shown` reads.
let press = null
const shown = (group) => press.text(group)
function pressed(deps) {
  press = usePressPlace(GENERATE)
  const session = createArrangerSession({ ...deps, fail: press.fail, clear: press.clear })
  return {
    ...session,
    generate: press.at(GENERATE, session.generate),
    upload: press.at(CORPUS, session.upload),
    train: press.at(CORPUS, session.train),
  }
}

// A fake arranger service: answers by action from `server`, records calls.
function world(server) {
  const calls = []
  const request = vi.fn(async (action, body, token) => {
    calls.push({ action, body, token })
    return server(action, body, calls)
  })
  const session = pressed({
    token: () => 'tok',
    request,
    readFileBase64: async (path) => btoa(`MThd:${path}`),
  })
  return { session, s: session.state, calls }
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve()
}

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
})
afterEach(() => vi.useRealTimers())

describe('arranger requests', () => {
  const reply = (status, body) => async () => ({
    ok: status >= 200 && status < 300,
    status,
    json: async () => body,
  })
  it.each([
    [200, { code: 200, data: { midiCount: 3 } }, { midiCount: 3 }],
    [200, { code: 200 }, {}],
  ])('a %i reply gives its data', async (status, body, data) => {
    expect(await arrangerRequest('status', { genre: 'g' }, 't', reply(status, body))).toEqual(data)
  })
  it.each([
    [200, { code: 500, message: ' 节点忙 ' }, '节点忙'],
    [502, { message: '' }, 'B 节点 train 失败（HTTP 502）'],
    [404, 'not json', 'B 节点 train 失败（HTTP 404）'],
  ])('a %i reply fails with its text', async (status, body, text) => {
    const fetcher = async () => ({
      ok: status < 300,
      status,
      json: async () => (typeof body === 'string' ? JSON.parse(body) : body),
    })
    await expect(arrangerRequest('train', {}, 't', fetcher)).rejects.toThrow(text)
  })
  it('sends a bearer POST with the action time-out', async () => {
    const fetcher = vi.fn(reply(200, { code: 200, data: {} }))
    await arrangerRequest('ingest', { genre: 'g' }, 'tok', fetcher)
    const [url, options, timeout] = fetcher.mock.calls[0]
    expect(url).toMatch(/\/api\/veltrane\/arranger\/ingest$/)
    expect(options.method).toBe('POST')
    expect(options.headers).toEqual({ Authorization: 'Bearer tok', 'Content-Type': 'application/json' })
    expect(JSON.parse(options.body)).toEqual({ genre: 'g' })
    expect(timeout).toBe(180)
  })
})

describe('the genre session', () => {
  it('sends 30 picked files as ingests of 12, 12 and 6 and keeps the last status', async () => {
    const { session, s, calls } = world((action, body, all) =>
      action === 'ingest'
        ? { midiCount: all.filter((c) => c.action === 'ingest').length * 12 }
        : { hasModel: true },
    )
    s.genre = ' 岚川 '
    session.pick(Array.from({ length: 30 }, (_, i) => ({ name: `s${i}.mid`, path: `/m/s${i}.mid` })))
    await session.upload()
    const ingests = calls.filter((c) => c.action === 'ingest')
    expect(ingests.map((c) => c.body.files.length)).toEqual([12, 12, 6])
    expect(ingests.every((c) => c.body.genre === '岚川')).toBe(true)
    expect(atob(ingests[2].body.files[5].data)).toBe('MThd:/m/s29.mid')
    expect(s.picked).toEqual([])
    expect(s.notice).toBe('已入库 36 首')
    expect(s.busy).toBe(false)
  })

  it('refuses uploads without files or genre', async () => {
    const { session, calls } = world(() => ({}))
    await session.upload()
    expect(shown(CORPUS)).toBe('先选择工程 zip、FLP 或 MIDI')
    session.pick([{ name: 'a.mid', path: '/a.mid' }])
    await session.upload()
    expect(shown(CORPUS)).toBe('先填写流派名，要和训练时一致，例如「岚川」')
    expect(calls.filter((c) => c.action === 'ingest')).toEqual([])
  })

  it('asks the status once, 400 ms after the last key, and stores the name', async () => {
    const { session, s, calls } = world(() => ({ hasModel: true }))
    for (const text of ['岚', '岚川', '岚川 ']) {
      s.genre = text
      session.genreChanged()
      await vi.advanceTimersByTimeAsync(150)
    }
    expect(calls).toEqual([])
    await vi.advanceTimersByTimeAsync(250)
    expect(calls.map((c) => c.body)).toEqual([{ genre: '岚川', includeMidi: true }])
    expect(localStorage.getItem(GENRE_STORAGE_KEY)).toBe('岚川')
  })

  it('asks again with includeMidi when a last arrangement is held back, and shows it', async () => {
    const { session, s, calls } = world((action, body) =>
      body.includeMidi
        ? { hasModel: true, hasLastArrangement: true, midi: score() }
        : { hasModel: true, hasLastArrangement: true },
    )
    s.genre = 'g'
    s.status = { hasModel: true }
    s.result = null
    await session.refreshStatus()
    expect(calls.map((c) => c.body.includeMidi)).toEqual([false, true])
    expect(s.result).toEqual(score())
    // With a result in hand, the first ask leaves the MIDI out.
    await session.refreshStatus()
    expect(calls[2].body.includeMidi).toBe(false)
  })

  it('a generation whose request times out still shows its result when the server finishes', async () => {
    let polls = 0
    const { session, s, calls } = world(async (action, body) => {
      if (action === 'generate') throw new Error('timed out')
      polls++
      if (polls < 3)
        return {
          hasModel: true,
          generating: true,
          generateProgress: { phase: 'running', percent: polls * 30 },
        }
      return body.includeMidi
        ? { hasModel: true, generating: false, hasLastArrangement: true, midi: score(30) }
        : {
            hasModel: true,
            generating: false,
            hasLastArrangement: true,
            generateProgress: { phase: 'completed' },
          }
    })
    s.genre = 'g'
    s.status = { hasModel: true }
    s.result = score(1)
    await session.generate()
    expect(s.waiting).toBe(true)
    expect(shown(GENERATE)).toBe('')
    expect(s.pollInterval).toBe(1000)
    expect(s.info).toBe('正在生成 30%')
    await vi.advanceTimersByTimeAsync(1000)
    await vi.advanceTimersByTimeAsync(1000)
    await flush()
    expect(s.waiting).toBe(false)
    expect(s.result).toEqual(score(30))
    expect(s.notice).toBe('已生成，可导出或发到 FL')
    expect(s.pollInterval).toBe(0)
    expect(calls.filter((c) => c.action === 'generate')[0].body).toEqual({
      genre: 'g',
      bpm: 128,
      key: 0,
      scale: 'minor',
      temperature: 0.95,
    })
  })

  // The generate request answered by `generateReply` (a reply, or a thrown
  // failure of the transport) through the real client; the status keeps an
  // earlier arrangement and, after a ride-out, says the job still runs.
  function generating(generateReply) {
    const answer = (status, body) => ({ ok: status < 300, status, json: async () => body })
    const fetcher = vi.fn(async (url, options) => {
      if (url.endsWith('/generate')) return generateReply()
      const running = fetcher.stillRunning === true
      const data = { hasModel: true, generating: running, hasLastArrangement: true }
      if (JSON.parse(options.body).includeMidi) data.midi = score(9)
      return answer(200, { code: 200, data })
    })
    const session = pressed({
      token: () => 'tok',
      request: (action, body, token) => arrangerRequest(action, body, token, fetcher),
    })
    session.state.genre = 'g'
    session.state.status = { hasModel: true }
    return { session, s: session.state, fetcher, answer }
  }

  it.each([
    [400, { code: 400, message: '流派「g」没有模型' }, '流派「g」没有模型'],
    [200, { code: 4290, message: '今日生成次数已用完' }, '今日生成次数已用完'],
    [403, {}, 'B 节点 generate 失败（HTTP 403）'],
    [500, { message: '生成器崩溃' }, '生成器崩溃'],
  ])('a generation refused with %i %j shows its error and ends the wait', async (status, body, text) => {
    const { session, s, fetcher, answer } = generating(() => answer(status, body))
    await session.generate()
    expect(s.waiting).toBe(false)
    expect(s.busy).toBe(false)
    expect(shown(GENERATE)).toBe(text)
    expect(s.status.generating).toBe(false)
    expect(s.pollInterval).toBe(0)
    const asked = fetcher.mock.calls.length
    await vi.advanceTimersByTimeAsync(5000)
    expect(fetcher.mock.calls.length).toBe(asked)
    // the earlier arrangement is not passed off as this generation's
    expect(s.notice).toBe('')
    expect(s.result).toBe(null)
  })

  it.each([
    ['a network break', () => Promise.reject(new TypeError('Failed to fetch (请求失败：Connection reset)'))],
    ['a gateway time-out', () => ({ ok: false, status: 504, json: async () => ({}) })],
  ])('%s is ridden out: the wait and its polling go on', async (_, reply) => {
    const { session, s, fetcher } = generating(reply)
    fetcher.stillRunning = true
    await session.generate()
    expect(s.waiting).toBe(true)
    expect(shown(GENERATE)).toBe('')
    expect(s.pollInterval).toBe(1000)
    session.dispose()
  })

  // A generate request with no answer, and a server that is not generating:
  // `status(includeMidi)` is what the server then says.
  function unanswered(status, { before = { hasModel: true, hasLastArrangement: true } } = {}) {
    const { session, s, calls } = world(async (action, body) => {
      if (action === 'generate') throw new TypeError('Failed to fetch')
      return status(body.includeMidi)
    })
    s.genre = 'g'
    s.status = before
    return { session, s, calls }
  }

  it.each([
    [
      'an earlier arrangement',
      (midi) => ({
        hasModel: true,
        generating: false,
        hasLastArrangement: true,
        generateProgress: { phase: 'completed' },
        ...(midi ? { midi: score(9) } : {}),
      }),
    ],
    ['no arrangement at all', () => ({ hasModel: true, generating: false, hasLastArrangement: false })],
  ])(
    'a request without an answer, with %s on a server that is not generating, says so and stops',
    async (_, status) => {
      const { session, s, calls } = unanswered(status)
      s.result = score(1)
      await session.generate()
      expect(s.waiting).toBe(false)
      expect(s.busy).toBe(false)
      expect(shown(GENERATE)).toBe(NO_ANSWER)
      expect(s.result).toEqual(score(1))
      expect(s.notice).toBe('')
      expect(s.pollInterval).toBe(0)
      const asked = calls.length
      await vi.advanceTimersByTimeAsync(10_000)
      expect(calls.length).toBe(asked)
    },
  )

  it('an arrangement that was not there before the request is its answer', async () => {
    const { session, s } = unanswered(
      (midi) => ({
        hasModel: true,
        generating: false,
        hasLastArrangement: true,
        generateProgress: { phase: 'completed' },
        ...(midi ? { midi: score(12) } : {}),
      }),
      { before: { hasModel: true, hasLastArrangement: false } },
    )
    await session.generate()
    await flush()
    expect(s.waiting).toBe(false)
    expect(shown(GENERATE)).toBe('')
    expect(s.result).toEqual(score(12))
    expect(s.notice).toBe('已生成，可导出或发到 FL')
  })

  it('a server that took the request and stopped without an arrangement or a reason ends the wait', async () => {
    let polls = 0
    const { session, s, calls } = world(async (action) => {
      if (action === 'generate') return { generating: true }
      polls++
      return polls < 2
        ? { hasModel: true, generating: true }
        : { hasModel: true, generating: false, hasLastArrangement: false, generateProgress: {} }
    })
    s.genre = 'g'
    s.status = { hasModel: true }
    await session.generate()
    await vi.advanceTimersByTimeAsync(1000)
    await vi.advanceTimersByTimeAsync(1000)
    expect(s.waiting).toBe(false)
    expect(shown(GENERATE)).toBe(NO_RESULT)
    const asked = calls.length
    await vi.advanceTimersByTimeAsync(10_000)
    expect(calls.length).toBe(asked)
  })

  it.each([
    [{ phase: 'failed', message: '显存不足' }, '显存不足'],
    [{ phase: 'failed' }, '生成失败'],
    [{ phase: 'completed' }, '生成了编曲但没有 MIDI 音符'],
  ])('a generation that ends with %j shows %s', async (progress, text) => {
    const { session, s } = world((action) =>
      action === 'generate'
        ? { generating: true }
        : { hasModel: true, generating: false, generateProgress: progress },
    )
    s.genre = 'g'
    s.status = { hasModel: true }
    await session.generate()
    await vi.advanceTimersByTimeAsync(1000)
    expect(s.waiting).toBe(false)
    expect(shown(GENERATE)).toBe(text)
  })

  it('a genre without a model opens the training section instead of generating', async () => {
    const { session, s, calls } = world(() => ({}))
    s.genre = 'g'
    s.status = { hasModel: false, midiCount: 2 }
    await session.generate()
    expect(s.sectionOpen).toBe(true)
    expect(shown(GENERATE)).toBe('这个流派还没有训完，先在下方补充 MIDI 并训练')
    expect(calls).toEqual([])
    s.genre = '  '
    await session.generate()
    expect(shown(GENERATE)).toBe('')
  })

  it('training polls every 4 s and stops when it ends', async () => {
    let polls = 0
    const { session, s, calls } = world((action) => {
      if (action === 'train')
        return { midiCount: 3, training: true, progress: { phase: 'train', percent: 0 }, jobId: 'j1' }
      polls++
      return polls < 2
        ? { midiCount: 3, training: true, progress: { phase: 'train', percent: 50 } }
        : { midiCount: 3, hasModel: true, training: false, hasLastArrangement: false }
    })
    s.genre = 'g'
    s.status = { midiCount: 3 }
    s.steps = 50
    await session.train()
    expect(calls[0].body).toEqual({ genre: 'g', steps: 200 })
    expect(s.notice).toBe('已开始训练，进度请到 B 节点任务中心查看')
    expect(s.pollInterval).toBe(4000)
    await vi.advanceTimersByTimeAsync(4000)
    expect(s.info).toBe('正在训练 50%')
    await vi.advanceTimersByTimeAsync(4000)
    expect(s.pollInterval).toBe(0)
    await vi.advanceTimersByTimeAsync(20000)
    expect(calls.length).toBe(3)
  })

  it('training without corpus is refused', async () => {
    const { session, s, calls } = world(() => ({}))
    s.genre = 'g'
    s.status = { midiCount: 0 }
    await session.train()
    expect(shown(CORPUS)).toBe('先上传工程 zip / FLP 或 MIDI，再开始训练')
    expect(calls).toEqual([])
  })
})

describe('the preview', () => {
  it.each([
    [30, 30.6],
    [600, 480],
    [0, 1.1],
  ])('a last note ending at %s s gives %s s of audio', (end, seconds) => {
    expect(previewSeconds(score(end))).toBeCloseTo(seconds, 6)
  })

  it('maps instrument names to voices', () => {
    expect(
      ['Drums', 'kick 1', 'HiHat', 'Sub Bass', 'Chords', 'Warm Pad', 'Arp', 'Lead', 'x'].map(voiceFor),
    ).toEqual(['drums', 'drums', 'drums', 'bass', 'pad', 'pad', 'pluck', 'lead', 'lead'])
  })

  it('renders a 16-bit stereo WAV of the stated length, never louder than 0.9', () => {
    const loud = {
      bpm: 128,
      instruments: [
        {
          name: 'Drums',
          notes: Array.from({ length: 8 }, (_, i) => ({
            pitch: 36,
            start: i * 0.25,
            end: i * 0.25 + 0.1,
            velocity: 127,
          })),
        },
        { name: 'Bass', notes: [{ pitch: 36, start: 0, end: 2, velocity: 127 }] },
        { name: 'Chords', notes: [60, 64, 67].map((pitch) => ({ pitch, start: 0, end: 2, velocity: 127 })) },
      ],
    }
    const audio = renderPreview(loud)
    expect(audio.left.length).toBe(Math.round(2.6 * 44100))
    let peak = 0
    for (let i = 0; i < audio.left.length; i++)
      peak = Math.max(peak, Math.abs(audio.left[i]), Math.abs(audio.right[i]))
    expect(peak).toBeLessThanOrEqual(0.9 + 1e-6)
    expect(peak).toBeGreaterThan(0.1)
    const wav = encodeWav(audio)
    const view = new DataView(wav.buffer)
    expect(new TextDecoder().decode(wav.subarray(0, 4))).toBe('RIFF')
    expect(view.getUint16(22, true)).toBe(2)
    expect(view.getUint32(24, true)).toBe(44100)
    expect(view.getUint16(34, true)).toBe(16)
    expect(view.getUint32(40, true)).toBe(audio.left.length * 4)
    expect(renderPreview({ instruments: [] })).toBeNull()
  })
})
