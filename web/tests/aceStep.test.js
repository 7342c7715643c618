// The ACE-Step page's rules: the stored form and its older shape, the
// friendly error texts, the generate body, the requests (status and generate
// through the relay, the audio by the web view's own fetch, the reference
// upload) and the job's polling.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FORM_KEY, defaultForm, readForm, writeForm } from '../src/pages/ai/ace/aceForm.js'
import { friendlyError } from '../src/pages/ai/ace/aceErrors.js'
import {
  elapsedText,
  generateBody,
  generateRefusal,
  historyCaption,
  phaseText,
} from '../src/pages/ai/ace/aceJobRules.js'
import {
  aceRequest,
  fetchAceAudio,
  readSourceReply,
  uploadFileName,
  uploadReference,
} from '../src/pages/ai/ace/aceRequests.js'
import { POLL_MS, createAceJobTracker } from '../src/pages/ai/ace/aceJobTracker.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'

const SERVER = 'http://127.0.0.1:18080'

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial))
  return {
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
    data,
  }
}

afterEach(() => {
  removeFakeShell()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('stored form', () => {
  it('reads each member only when it has the right type, and takes an older caption', () => {
    const stored = (v) => memoryStorage({ [FORM_KEY]: JSON.stringify(v) })
    expect(readForm(memoryStorage())).toEqual(defaultForm())
    expect(readForm(memoryStorage({ [FORM_KEY]: '{not json' }))).toEqual(defaultForm())
    expect(readForm(stored([1, 2]))).toEqual(defaultForm())

    const f = readForm(
      stored({ mode: 'train', coverStyle: 'other', coverStrength: '0.5', createBpm: 120, instrumental: 0 }),
    )
    expect(f.mode).toBe('train')
    expect(f.coverStyle).toBe('keep-vocal')
    expect(f.coverStrength).toBe(0.85)
    expect(f.createBpm).toBe(120)
    expect(f.instrumental).toBe(true)

    expect(readForm(stored({ caption: '旧的曲风' })).createCaption).toBe('旧的曲风')
    expect(readForm(stored({ caption: '旧的曲风', mode: 'cover' })).createCaption).toBe(
      defaultForm().createCaption,
    )
    expect(readForm(stored({ caption: '旧', createCaption: '新' })).createCaption).toBe('新')
  })

  it('writes the whole form and reads it back', () => {
    const storage = memoryStorage()
    const form = { ...defaultForm(), mode: 'cover', coverCaption: '改成 Reggae', coverStyle: 'inst' }
    writeForm(form, storage)
    expect(readForm(storage)).toEqual(form)
    expect(() =>
      writeForm(form, {
        setItem: () => {
          throw new Error('full')
        },
      }),
    ).not.toThrow()
  })
})

describe('friendly errors', () => {
  it.each([
    ['', '出曲失败，请稍后重试'],
    ['   ', '出曲失败，请稍后重试'],
    ['RuntimeError: Cannot allocate memory', '内存不足，翻唱请关掉精细编排，或把时长填短一些'],
    ['Invalid reference audio', '原曲读不出来，请换一首标准 mp3 或 wav 后再上传'],
    ['No module named torchaudio', '出曲服务暂时不可用，请稍后重试'],
    ['B 节点离线', '出曲服务暂时不可用，请稍后重试'],
    ['Generation timed out after 600s', '出曲超时，请缩短时长后再试'],
    ['TypeError: Failed to fetch', '网络波动，请稍后重试'],
    ['  额度不足  ', '额度不足'],
  ])('%j reads %j', (raw, shown) => {
    expect(friendlyError(new Error(raw))).toBe(shown)
  })
})

describe('generate body', () => {
  const cover = (extra) => ({ ...defaultForm(), mode: 'cover', coverCaption: ' 改成 Reggae ', ...extra })

  it('keeps a cover that keeps the vocal close to the original', () => {
    expect(generateBody(cover({ coverStyle: 'keep-vocal', coverStrength: 0.5 })).coverStrength).toBe(0.85)
    expect(generateBody(cover({ coverStyle: 'keep-vocal', coverStrength: 0.95 })).coverStrength).toBe(0.95)
    expect(generateBody(cover({ coverStyle: 'full', coverStrength: 0.5 })).coverStrength).toBe(0.5)
  })

  it('fills a cover and a new song each by its own rules', () => {
    expect(
      generateBody(cover({ coverStyle: 'inst', coverBpm: 97.6, coverDuration: '' }), {
        name: 'a.mp3',
        id: 'src-1',
      }),
    ).toEqual({
      caption: '改成 Reggae',
      lyrics: '',
      bpm: 98,
      duration: 0,
      language: 'zh',
      thinking: false,
      taskType: 'cover',
      coverStrength: 0.85,
      keepVocal: false,
      instrumental: true,
      srcAudioName: 'a.mp3',
      srcAudioId: 'src-1',
    })
    const song = generateBody(
      {
        ...defaultForm(),
        createDuration: '',
        createBpm: -3,
        thinking: true,
        instrumental: false,
        createLyrics: '词',
      },
      { id: 'x' },
    )
    expect(song).toMatchObject({ duration: 30, bpm: 0, thinking: true, instrumental: false, lyrics: '词' })
    expect(song).toMatchObject({
      taskType: 'text2music',
      coverStrength: 0,
      keepVocal: false,
      srcAudioId: '',
      srcAudioName: '',
    })
  })

  it('refuses what cannot start', () => {
    expect(generateRefusal({ ...defaultForm(), mode: 'train' }, '')).toBe(
      '风格训练需要 GPU 工人，当前先用出曲和翻唱',
    )
    expect(generateRefusal({ ...defaultForm(), createCaption: '  ' }, '')).toBe('先写曲风描述')
    expect(generateRefusal(cover({}), '')).toBe('请先选择原曲并点击上传')
    expect(generateRefusal(cover({}), 'src-1')).toBe('')
  })

  it('shows the phase, the time used and the history captions', () => {
    expect(phaseText({ phase: 'queued', percent: 3 })).toBe('正在排队')
    expect(phaseText({ phase: 'init', percent: 12 })).toBe('正在理解曲风')
    expect(phaseText({ phase: 'init', percent: 18 })).toBe('正在构思结构')
    expect(phaseText({ phase: 'init', percent: 30 })).toBe('正在出曲')
    expect(phaseText({ phase: 'failed', percent: 90 })).toBe('出曲失败')
    expect(elapsedText(59_900)).toBe('已用 59 秒')
    expect(elapsedText(61_000)).toBe('已用 1 分 1 秒')
    expect(historyCaption({ caption: '一'.repeat(29) })).toBe(`${'一'.repeat(28)}…`)
    expect(historyCaption({ caption: '' })).toBe('未命名')
  })
})

describe('requests', () => {
  let webFetch
  beforeEach(() => {
    webFetch = vi.fn()
    vi.stubGlobal('fetch', webFetch)
  })
  const reply = (status, body, type = 'application/json') =>
    new Response(body, { status, headers: { 'Content-Type': type } })

  it('reads the envelope of status and generate', async () => {
    webFetch.mockResolvedValueOnce(reply(200, '{"code":200,"data":{"generating":true}}'))
    await expect(aceRequest('status', {}, 'tk', 20)).resolves.toEqual({ generating: true })
    const [url, init] = webFetch.mock.calls[0]
    expect(url).toBe(`${SERVER}/api/veltrane/ace/status`)
    expect(init.headers).toEqual({ Authorization: 'Bearer tk', 'Content-Type': 'application/json' })

    webFetch.mockResolvedValueOnce(reply(200, '{"code":409,"message":" 已有任务在出曲 "}'))
    await expect(aceRequest('generate', {}, 'tk', 90)).rejects.toThrow('已有任务在出曲')
    webFetch.mockResolvedValueOnce(reply(502, '<html>bad</html>', 'text/html'))
    await expect(aceRequest('generate', {}, 'tk', 90)).rejects.toThrow('出曲 generate 失败（HTTP 502）')
  })

  it('goes through the relay inside the program, with its time-out', async () => {
    const shell = installFakeShell({
      suno_http_request: () => ({ status: 200, body: '{"code":200,"data":{"a":1}}' }),
    })
    await expect(aceRequest('generate', { caption: 'x' }, 'tk', 90)).resolves.toEqual({ a: 1 })
    expect(shell.callsOf('suno_http_request')[0].args).toMatchObject({
      method: 'POST',
      timeoutSecs: 90,
      body: '{"caption":"x"}',
    })
    expect(webFetch).not.toHaveBeenCalled()
  })

  it('takes the audio by the web view fetch and refuses what is not audio', async () => {
    installFakeShell({ suno_http_request: () => ({ status: 200, body: '{}' }) })
    const audio = new Uint8Array(4000)
    webFetch.mockResolvedValueOnce(reply(200, audio, 'audio/wav'))
    const blob = await fetchAceAudio('job-1', 'tk')
    expect(blob.size).toBe(4000)
    const [url, init] = webFetch.mock.calls[0]
    expect(url).toBe(`${SERVER}/api/veltrane/ace/audio`)
    expect(init.headers.Authorization).toBe('Bearer tk')
    expect(JSON.parse(init.body)).toEqual({ jobId: 'job-1' })

    const cases = [
      [reply(200, new Uint8Array(999), 'audio/wav'), '成片文件不完整'],
      [reply(200, `{"code":200,"pad":"${'x'.repeat(2000)}"}`), '无法获取成片'],
      [reply(200, `<html>${'x'.repeat(2000)}</html>`, 'text/html'), '无法获取成片'],
      [reply(404, '{"code":404,"message":"没有成片"}'), '没有成片'],
      [reply(500, 'oops', 'text/plain'), '无法获取成片'],
    ]
    for (const [res, text] of cases) {
      webFetch.mockResolvedValueOnce(res)
      await expect(fetchAceAudio('', 'tk')).rejects.toThrow(text)
    }
  })

  it.each(['application/octet-stream', 'video/mp4', ''])(
    'takes a finished song labelled %j: only JSON and HTML are refused',
    async (type) => {
      installFakeShell({ suno_http_request: () => ({ status: 200, body: '{}' }) })
      webFetch.mockResolvedValueOnce(reply(200, new Uint8Array(4000), type))
      expect((await fetchAceAudio('job-1', 'tk')).size).toBe(4000)
    },
  )

  it('uploads the reference natively in the program, else straight to the server', async () => {
    const shell = installFakeShell({
      ace_upload_source: () => ({ status: 200, body: '{"code":200,"data":{"sourceId":"src-7"}}' }),
    })
    await expect(uploadReference({ token: 'tk', path: '/m/a.mp3', inShell: true })).resolves.toBe('src-7')
    expect(shell.callsOf('ace_upload_source')[0].args).toEqual({ token: 'tk', filePath: '/m/a.mp3' })
    removeFakeShell()

    webFetch.mockResolvedValueOnce(reply(200, '{"code":200,"data":{"sourceId":"src-8"}}'))
    const file = new File([new Uint8Array(10)], '我的歌.mp3', { type: 'audio/mpeg' })
    await expect(uploadReference({ token: 'tk', file, inShell: false })).resolves.toBe('src-8')
    expect(webFetch.mock.calls[0][1].headers['X-Filename']).toBe('ref.mp3')
    await expect(uploadReference({ token: 'tk', inShell: false })).rejects.toThrow('请先选择原曲')
    expect(uploadFileName('My Song-1.final.wav')).toBe('My Song-1.final.wav')
    expect(uploadFileName('a/b.mp3')).toBe('ref.mp3')
  })

  it.each([
    [401, '{}', '{}'],
    [200, '{"code":403,"msg":"ticket rejected"}', 'ticket rejected'],
    [500, '{"message":"节点忙"}', '节点忙'],
    [200, '{"code":200,"data":{}}', '原曲未上传成功'],
    [502, '<html>', '出曲 source 失败（HTTP 502）'],
  ])('an upload reply %i %s fails with %j', (status, text, message) => {
    expect(() => readSourceReply(status, text)).toThrow(message)
  })
})

describe('job polling', () => {
  function tracker(statuses) {
    const fetchStatus = vi.fn(async () => {
      const next = statuses.shift()
      if (next instanceof Error) throw next
      return next
    })
    const loadAudio = vi.fn(async () => {})
    const notify = vi.fn()
    const fail = vi.fn()
    const t = createAceJobTracker({ fetchStatus, loadAudio, notify, fail, hasAudio: () => false })
    return { t, fetchStatus, loadAudio, notify, fail }
  }
  const running = (percent) => ({ generating: true, generateProgress: { phase: 'generating', percent } })

  it('reads every 2.5 s, rides out a dropped connection and loads the finished audio', async () => {
    vi.useFakeTimers()
    const done = {
      generating: false,
      generateProgress: { phase: 'done' },
      history: [{ jobId: 'job-2', hasAudio: true }],
    }
    const { t, fetchStatus, loadAudio, notify } = tracker([running(40), new Error('Failed to fetch'), done])
    t.beginWaiting({ jobId: 'job-2' })
    expect(t.state.value.generating).toBe(true)
    await vi.advanceTimersByTimeAsync(POLL_MS - 1)
    expect(fetchStatus).toHaveBeenCalledTimes(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(t.state.value.generateProgress.percent).toBe(40)
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(t.warning.value).toBe('连接暂时中断，出曲仍在进行')
    expect(t.waiting.value).toBe(true)
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(t.warning.value).toBe('')
    expect(notify).toHaveBeenCalledWith('成片已就绪')
    expect(loadAudio).toHaveBeenCalledWith('job-2')
    expect(t.waiting.value).toBe(false)
    await vi.advanceTimersByTimeAsync(POLL_MS * 4)
    expect(fetchStatus).toHaveBeenCalledTimes(3)
  })

  it('ends a wait without audio with the progress message, or the plain failure', async () => {
    vi.useFakeTimers()
    for (const [status, shown] of [
      [
        { generating: false, generateProgress: { phase: 'failed', message: 'CUDA: cannot allocate' } },
        '内存不足，翻唱请关掉精细编排，或把时长填短一些',
      ],
      [{ generating: false, history: [] }, '出曲失败'],
    ]) {
      const { t, loadAudio, fail } = tracker([status])
      t.beginWaiting({})
      await vi.advanceTimersByTimeAsync(POLL_MS)
      expect(fail.mock.calls).toEqual([[shown]])
      expect(loadAudio).not.toHaveBeenCalled()
      expect(t.waiting.value).toBe(false)
    }
  })

  it('stops while hidden and follows on when shown again', async () => {
    vi.useFakeTimers()
    const { t, fetchStatus } = tracker([running(20), running(60), running(80)])
    t.beginWaiting({})
    await vi.advanceTimersByTimeAsync(POLL_MS)
    t.pause()
    await vi.advanceTimersByTimeAsync(POLL_MS * 5)
    expect(fetchStatus).toHaveBeenCalledTimes(1)
    await t.readStatus()
    await vi.advanceTimersByTimeAsync(POLL_MS)
    expect(fetchStatus).toHaveBeenCalledTimes(3)
    expect(t.state.value.generateProgress.percent).toBe(80)
  })

  it('drops a status answer about the previous job that arrives after a new one started', async () => {
    vi.useFakeTimers()
    let answerOld
    const old = {
      generating: false,
      hasLastAudio: true,
      jobId: 'job-old',
      history: [{ jobId: 'job-old', hasAudio: true }],
    }
    const fetchStatus = vi
      .fn()
      .mockImplementationOnce(() => new Promise((r) => (answerOld = () => r(old))))
      .mockResolvedValue(running(30))
    const loadAudio = vi.fn(async () => {})
    const t = createAceJobTracker({ fetchStatus, loadAudio, notify: vi.fn(), hasAudio: () => false })
    const opening = t.readStatus() // the page opens: a read on its way
    t.newJob() // "开始出曲"
    t.beginWaiting({ jobId: 'job-new' })
    await vi.advanceTimersByTimeAsync(POLL_MS) // the new job's first read is not held up
    expect(fetchStatus).toHaveBeenCalledTimes(2)
    expect(t.state.value.generateProgress.percent).toBe(30)
    answerOld()
    await opening
    expect(t.state.value.generating).toBe(true)
    expect(t.state.value.jobId).not.toBe('job-old')
    expect(t.waiting.value).toBe(true)
    expect(loadAudio).not.toHaveBeenCalled()
    t.stopWaiting()
  })

  it('a return to the page while a job is being submitted loads no audio of an earlier job', async () => {
    const earlier = {
      generating: false,
      hasLastAudio: true,
      jobId: 'job-old',
      history: [{ jobId: 'job-old', hasAudio: true }],
    }
    const { t, loadAudio, notify } = tracker([earlier, earlier])
    t.newJob() // "开始出曲": its request is on its way
    await t.readStatus() // the page is shown again meanwhile
    expect(loadAudio).not.toHaveBeenCalled()
    expect(notify).not.toHaveBeenCalled()
    expect(t.state.value.jobId).not.toBe('job-old')
    t.beginWaiting({ jobId: 'job-new' }) // the request's answer
    expect(t.state.value).toMatchObject({ jobId: 'job-new', generating: true })
    expect(t.waiting.value).toBe(true)
    t.stopWaiting()
  })

  it('after a submission that failed, a return reads the status again', async () => {
    const { t, loadAudio } = tracker([{ generating: false, hasLastAudio: true, jobId: 'job-9', history: [] }])
    t.newJob()
    t.stopWaiting() // the generate request failed
    await t.readStatus()
    expect(loadAudio).toHaveBeenCalledWith('job-9')
  })

  it('on opening the page loads the latest audio once, without a wait', async () => {
    const { t, loadAudio, notify } = tracker([
      { generating: false, hasLastAudio: true, jobId: 'job-9', history: [] },
    ])
    await t.readStatus()
    expect(loadAudio).toHaveBeenCalledWith('job-9')
    expect(notify).not.toHaveBeenCalled()
    expect(t.waiting.value).toBe(false)
  })
})
