// The Suno client: proxied calls as the studio server's relay receives
// them, the error classification, the models, credits and uploads.
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  createProxySunoClient,
  exchangeForSunoCredits,
  setSunoCreditsListener,
  SUNO_CALLBACK_BASE,
  uploadAudioWithCredential,
  uploadCoverBody,
  uploadExtendBody,
} from '../src/pages/ai/suno/sunoClient.js'
import { classifySunoError, sunoErrorFromException } from '../src/pages/ai/suno/sunoErrors.js'
import { modelSupportsDuration, normaliseSunoModel } from '../src/pages/ai/suno/sunoModels.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'

const SERVER = 'http://127.0.0.1:18080'

afterEach(() => {
  removeFakeShell()
  setSunoCreditsListener(null)
  vi.unstubAllGlobals()
})

// A relay answering every request with `reply` (or reply(args)).
function relay(reply, status = 200) {
  const shell = installFakeShell({
    suno_http_request: (args) => ({
      status,
      body: JSON.stringify(typeof reply === 'function' ? reply(args) : reply),
    }),
  })
  vi.stubGlobal('fetch', vi.fn())
  return shell
}
const sent = (shell, n = 0) => {
  const args = shell.callsOf('suno_http_request')[n].args
  return { ...args, json: args.body ? JSON.parse(args.body) : null }
}

describe('proxy requests', () => {
  it('splits path and query and sends the body as a parsed object', async () => {
    const shell = relay({ code: 200, data: {} })
    await createProxySunoClient('tok').get('/generate/record-info?taskId=abc')
    const s = sent(shell)
    expect(s.url).toBe(`${SERVER}/api/veltrane/suno/request`)
    expect(s.method).toBe('POST')
    expect(s.headers.Authorization).toBe('Bearer tok')
    expect(s.json).toEqual({
      path: '/generate/record-info',
      method: 'GET',
      query: { taskId: 'abc' },
      body: {},
    })
  })

  it.each([
    ['generateMusic', [{ prompt: 'p' }], '/generate', { prompt: 'p', callBackUrl: SUNO_CALLBACK_BASE }],
    [
      'addInstrumental',
      [{ uploadUrl: 'u' }],
      '/generate/add-instrumental',
      {
        uploadUrl: 'u',
        title: 'Instrumental Track',
        tags: 'Instrumental',
        negativeTags: 'None',
        model: 'V6',
      },
    ],
    [
      'addVocals',
      [{ uploadUrl: 'u', model: 'V4.5' }],
      '/generate/add-vocals',
      {
        uploadUrl: 'u',
        prompt: '',
        title: 'Vocal Track',
        style: 'Pop',
        negativeTags: 'None',
        model: 'V4_5PLUS',
      },
    ],
    ['generateMidi', ['t', '  '], '/midi/generate', { taskId: 't' }],
    ['generateMidi', ['t', ' a '], '/midi/generate', { taskId: 't', audioId: 'a' }],
    [
      'separateVocals',
      ['t', 'a'],
      '/vocal-removal/generate',
      { taskId: 't', audioId: 'a', type: 'separate_vocal' },
    ],
    ['boostStyle', ['x'], '/style/generate', { content: 'x' }, false],
    ['generatePersona', [{ a: 1 }], '/generate/generate-persona', { a: 1 }, false],
    ['checkVoice', ['t'], '/voice/check-voice', { task_id: 't' }, false],
    ['recoverAudio', ['t'], '/suno/recovery', { sunoTaskId: 't' }],
    [
      'regenerateVoicePhrase',
      ['t'],
      '/voice/regenerate',
      { taskId: 't', callBackUrl: SUNO_CALLBACK_BASE, calBackUrl: SUNO_CALLBACK_BASE },
    ],
  ])('%s sends its body', async (op, args, path, body, cb = true) => {
    const shell = relay({ code: 200, data: { taskId: 'x' } })
    await createProxySunoClient('tok')[op](...args)
    const s = sent(shell).json
    expect(s.path).toBe(path)
    expect(s.method).toBe('POST')
    const expected = cb && !('callBackUrl' in body) ? { ...body, callBackUrl: SUNO_CALLBACK_BASE } : body
    expect(s.body).toEqual(expected)
  })

  it('refuses a code the call does not accept, though the status is 200', async () => {
    relay({ code: 201, msg: 'processing' })
    await expect(createProxySunoClient('t').get('/generate/record-info?taskId=a')).rejects.toThrow(
      '__sunoError',
    )
    relay({ code: 201, msg: 'processing' })
    await expect(
      createProxySunoClient('t').get('/suno/recovery/record-info?task_id=a', [200, 201, 500]),
    ).resolves.toEqual({ code: 201, msg: 'processing' })
  })

  it('throws a classified detail that sunoErrorFromException reads back', async () => {
    relay({ code: 429, msg: 'Insufficient credits' })
    const e = await createProxySunoClient('t')
      .generateMusic({})
      .catch((x) => x)
    expect(sunoErrorFromException(e)).toMatchObject({
      code: 429,
      title: '积分不足',
      raw: 'Insufficient credits',
    })
  })

  it('passes the credits of every reply to the listener', async () => {
    const listener = vi.fn()
    setSunoCreditsListener(listener)
    relay({ code: 200, data: {}, _korval: { user_credits: { balance: 77, reserved: 3 } } })
    await createProxySunoClient('t').getCredits()
    relay({ code: 500, data: { user_credits: { credits: 5 } } })
    await createProxySunoClient('t')
      .getCredits()
      .catch(() => {})
    expect(listener.mock.calls).toEqual([
      [{ balance: 77, reserved: 3 }],
      [{ balance: 5, reserved: undefined }],
    ])
  })
})

describe('bodies', () => {
  it('a cover of an existing track sends only its IDs', () => {
    expect(
      uploadCoverBody({ taskId: ' t ', audioId: 'a', uploadUrl: 'u', model: 'V5', duration: 30 }),
    ).toEqual({
      instrumental: false,
      model: 'V5',
      taskId: 't',
      audioId: 'a',
    })
  })
  it('a cover keeps lyrics before the prompt, rounds weights, clamps variety and duration', () => {
    expect(
      uploadCoverBody({
        uploadUrl: 'u',
        prompt: 'p',
        lyrics: ' l ',
        styleWeight: 0.456,
        variety: 9,
        duration: 400,
        vocalGender: 'x',
        personaId: 'pid',
      }),
    ).toEqual({
      instrumental: false,
      model: 'V6',
      uploadUrl: 'u',
      lyrics: 'l',
      styleWeight: 0.46,
      variety: 4,
      duration: 360,
      personaId: 'pid',
      personaModel: 'style_persona',
    })
  })
  it('an extension without default parameters sends empty style and title', () => {
    const body = uploadExtendBody({
      uploadUrl: 'u',
      defaultParamFlag: false,
      style: 's',
      title: 't',
      audioWeight: 0.333,
    })
    expect(body).toEqual({
      uploadUrl: 'u',
      defaultParamFlag: false,
      instrumental: false,
      prompt: '',
      model: 'V6',
      style: '',
      title: '',
      audioWeight: 0.33,
    })
  })
})

describe('classifySunoError', () => {
  it.each([
    [{ message: 'This matches an existing recording' }, '音频与曲库已有录音重复', 413],
    [{ message: 'contains sensitive words' }, '内容包含敏感词', undefined],
    [{ message: 'x', status: 'sensitive_word_error' }, '内容包含敏感词', undefined],
    [{ message: 'anything', code: 409 }, '视频任务已存在', 409],
    [{ message: 'Record does not exist' }, '原曲记录不存在', undefined],
    [{ message: 'audioId 必须是官方回调 id 字段' }, '音频 ID 无效', undefined],
    [{ message: 'Insufficient credits' }, '积分不足', 429],
    [{ message: 'callback failed, no credit left' }, '积分不足', 429],
    [{ message: 'Rate limit exceeded' }, '请求过于频繁', 430],
    [{ message: 'Unauthorized' }, 'API Key 无效', 401],
    [{ message: 'prompt too long' }, '内容过长或不符合要求', 413],
    [{ message: 'TypeError: Failed to fetch' }, '网络连接失败', undefined],
    [{ message: 'callBackUrl is required' }, '回调地址缺失', undefined],
    [{ message: 'CREATE_TASK_FAILED', status: 'CREATE_TASK_FAILED' }, '任务创建失败', undefined],
    [{ message: 'boom', status: 'GENERATE_AUDIO_FAILED' }, '音频生成失败', undefined],
    [{ message: 'x', status: 'CALLBACK_EXCEPTION' }, '回调通知异常', undefined],
    [{ message: 'under maintenance' }, 'Suno 服务维护中', 455],
    [{ message: 'odd', status: 'weird' }, '任务失败（WEIRD）', undefined],
    [{ message: 'taskId 格式无效', code: 400 }, '任务失败', 400],
    [{}, '任务失败', undefined],
  ])('%j → %s', (input, title, code) => {
    const d = classifySunoError(input)
    expect(d.title).toBe(title)
    expect(d.code).toBe(code)
  })
  it('fills the fixed reason when the message is only the status', () => {
    expect(classifySunoError({ message: 'CREATE_TASK_FAILED', status: 'CREATE_TASK_FAILED' }).reason).toMatch(
      /^Suno 在创建任务阶段失败/,
    )
    expect(classifySunoError({}).raw).toBe('未知错误')
  })
  it('reads plain errors and thrown texts', () => {
    expect(sunoErrorFromException(new Error('Load failed')).title).toBe('网络连接失败')
    expect(sunoErrorFromException('rate limit').title).toBe('请求过于频繁')
  })
})

describe('models', () => {
  it.each([
    ['V6', 'V6'],
    [' V6_WILD ', 'V6_WILD'],
    ['V3.5', 'V4'],
    ['chirp-v3-5', 'V4'],
    ['V4.5', 'V4_5PLUS'],
    ['V4.5+', 'V4_5PLUS'],
    ['V4_5All', 'V4_5ALL'],
    ['V5.5', 'V5_5'],
    ['', 'V6'],
    [undefined, 'V6'],
    ['v6', 'V6'],
  ])('%j → %s', (given, model) => expect(normaliseSunoModel(given)).toBe(model))
  it('knows which models take a duration', () => {
    expect(['V6', 'V6_WILD', 'V6_MINI', 'V5_5', 'V5'].map(modelSupportsDuration)).toEqual([
      true,
      true,
      true,
      true,
      false,
    ])
  })
})

describe('credentials and exchange', () => {
  it('uploads with a one-time key from the studio server', async () => {
    const shell = installFakeShell({
      suno_http_request: () => ({ status: 200, body: '{"code":200,"data":{"api_key":"k1"}}' }),
      suno_upload_audio_file: () => ({ success: true, download_url: 'https://f/x' }),
    })
    const r = await uploadAudioWithCredential('tok', '/a.mp3')
    expect(r.download_url).toBe('https://f/x')
    expect(shell.callsOf('suno_upload_audio_file')[0].args).toEqual({ apiKey: 'k1', filePath: '/a.mp3' })
  })
  it('refuses without a key, uploading nothing', async () => {
    const shell = installFakeShell({
      suno_http_request: () => ({ status: 200, body: '{"code":200,"data":{}}' }),
    })
    await expect(uploadAudioWithCredential('tok', '/a.mp3')).rejects.toThrow('获取上传凭证失败')
    expect(shell.callsOf('suno_upload_audio_file')).toHaveLength(0)
  })
  it.each([
    [
      200,
      { code: 200, message: '已兑换', data: { user_balance: 2200, wallet_balance: 45 } },
      { ok: true, message: '已兑换', credits: 2200, wallet_balance: 45 },
    ],
    [200, { code: 402, msg: '余额不足' }, { ok: false, message: '余额不足' }],
    [500, {}, { ok: false, message: '兑换失败' }],
    [200, { code: 200 }, { ok: true, message: 'ok' }],
  ])('exchange with status %i', async (status, reply, expected) => {
    relay(reply, status)
    expect(await exchangeForSunoCredits('t', 2)).toEqual(expected)
  })
})
