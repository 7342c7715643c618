// Task results: every reply shape brought into tracks and a task state, the
// merge of late results, the phases and the source checks.
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  isSunoTaskId,
  isSunoTrackId,
  mergeTracks,
  midiTracks,
  normaliseNotes,
  parseSunoTaskDetail,
  queryCallbackRelay,
  stemTracks,
  sunoStatusPhase,
  trackFromItem,
  validateMidiSource,
  validateSeparationSource,
} from '../src/pages/ai/suno/sunoResults.js'
import { coverRule, phraseRule, recoveryRule, voiceRule } from '../src/pages/ai/suno/sunoTaskDetail.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'

const TASK = 'a'.repeat(32)
const UUID = '0f8fad5b-d9cb-469f-a165-70867728950e'

afterEach(() => {
  removeFakeShell()
  localStorage.clear()
  vi.unstubAllGlobals()
})

describe('ids', () => {
  it.each([
    ['a'.repeat(23), false],
    ['A'.repeat(24), true],
    [` ${'f'.repeat(64)} `, true],
    ['g'.repeat(30), false],
  ])('task id %s is %s', (id, ok) => expect(isSunoTaskId(id)).toBe(ok))
  it('takes an upper-case UUID as a track id', () => {
    expect(isSunoTrackId(UUID.toUpperCase())).toBe(true)
    expect(isSunoTrackId(TASK)).toBe(false)
  })
})

describe('items and notes', () => {
  it('drops failed lyrics and names videos', () => {
    expect(trackFromItem({ text: '…', status: 'FAILED' })).toBeNull()
    expect(trackFromItem({ audio_url: 'https://x/v.mp4' }).title).toBe('音乐视频')
    expect(trackFromItem({ id: 5 })).toBeNull()
    expect(trackFromItem({ stream_audio_url: 'https://s', title: ' T ', duration: -1 })).toEqual({
      id: '',
      title: 'T',
      downloadUrl: 'https://s',
      streamUrl: 'https://s',
    })
  })
  it.each([
    [
      { pitch: 60, start: 1, duration: 0 },
      { pitch: 60, start: 1, end: 1.08, velocity: 80 },
    ],
    [
      { midi: 62, startTime: 0.5, dur: 0.25, vel: 90 },
      { pitch: 62, start: 0.5, end: 0.75, velocity: 90 },
    ],
    [
      { note: 64, time: 2, end: 1, durationSeconds: 1 },
      { pitch: 64, start: 2, end: 3, velocity: 80 },
    ],
  ])('repairs %j', (note, expected) => expect(normaliseNotes([note])).toEqual([expected]))
  it('drops notes without pitch and non-lists', () => {
    expect(normaliseNotes([{ pitch: 0, start: 0, end: 1 }, null])).toEqual([])
    expect(normaliseNotes('x')).toEqual([])
  })
  it('summarises MIDI data', () => {
    const [t] = midiTracks({
      audio_id: 'A',
      midiData: { instruments: [{ notes: [{ pitch: 60, start: 0, end: 1 }] }] },
    })
    expect(t).toMatchObject({ id: 'A', title: 'MIDI 数据', tags: '1 件乐器 · 1 音符' })
    expect(t.midiData.instruments[0].name).toBe('Instrument 1')
  })
  it('lists a stem URL once', () => {
    const tracks = stemTracks({
      vocal_removal_info: {
        origin_data: [{ id: UUID, stem_type_group_name: 'Vocals', audio_url: 'https://v' }],
        vocalUrl: 'https://v',
        drums_url: 'https://d',
      },
    })
    expect(tracks.map((t) => [t.id, t.title, t.downloadUrl])).toEqual([
      [UUID, 'Vocals', 'https://v'],
      ['drums_url', 'Drums', 'https://d'],
    ])
  })
})

describe('parseSunoTaskDetail', () => {
  const song = (n) => ({
    id: `id${n}`,
    title: `S${n}`,
    audio_url: `https://a/${n}.mp3`,
    image_url: 'https://i.png',
  })
  it.each([
    [
      'music in sunoData',
      { code: 200, data: { status: 'SUCCESS', response: { sunoData: [song(1), song(2)] } } },
      {
        status: 'SUCCESS',
        urls: ['https://a/1.mp3', 'https://a/2.mp3'],
        done: true,
        failed: false,
        progress: 100,
      },
    ],
    [
      'lyrics listed in response.data',
      {
        data: {
          status: 'SUCCESS',
          response: {
            data: [
              { text: 'la la', title: 'L' },
              { text: '', status: 'x' },
            ],
          },
        },
      },
      { status: 'SUCCESS', urls: [], done: true, lyrics: 'la la' },
    ],
    [
      'midi on the task',
      {
        data: {
          status: 'SUCCESS',
          midiData: { instruments: [{ name: 'P', notes: [{ pitch: 60, start: 0, end: 1 }] }] },
        },
      },
      { status: 'SUCCESS', urls: [], done: true, midi: 1 },
    ],
    [
      'video on the response',
      { data: { status: 'SUCCESS', response: { videoUrl: 'https://v/x.mp4' } } },
      { urls: ['https://v/x.mp4'], title: '音乐视频' },
    ],
    [
      'a WAV address anywhere inside',
      { data: { status: 'SUCCESS', response: { deep: { audioWavUrl: 'https://w/x.wav' } } } },
      { urls: ['https://w/x.wav'] },
    ],
    ['text first step', { data: { status: 'TEXT_SUCCESS' } }, { done: false, progress: 35 }],
    ['first track', { data: { status: 'FIRST_SUCCESS' } }, { done: false, progress: 70 }],
    [
      'lyrics failed',
      { code: 200, msg: 'm', data: { status: 'GENERATE_LYRICS_FAILED', errorMessage: 'bad words' } },
      { done: true, failed: true, error: 'bad words', progress: 0 },
    ],
    ['numeric failure', { data: { successFlag: 3 } }, { failed: true, done: true }],
    ['explicit progress', { data: { status: 'PENDING', progress: 250 } }, { progress: 100, done: false }],
    ['nothing at all', null, { status: '', done: false, urls: [] }],
  ])('%s', (_name, reply, want) => {
    const d = parseSunoTaskDetail(reply)
    if (want.status !== undefined) expect(d.status).toBe(want.status)
    if (want.urls) expect(d.audioUrls).toEqual(want.urls)
    if (want.done !== undefined) expect(d.isDone).toBe(want.done)
    if (want.failed !== undefined) expect(d.isFailed).toBe(want.failed)
    if (want.progress !== undefined) expect(d.progress).toBe(want.progress)
    if (want.lyrics) expect(d.tracks.map((t) => t.lyricsText)).toEqual([want.lyrics])
    if (want.midi) expect(d.tracks[0].midiData.instruments).toHaveLength(want.midi)
    if (want.title) expect(d.tracks[0].title).toBe(want.title)
    if (want.error) expect(d.errorMessage).toBe(want.error)
  })
  it('collects media depth first, parents before children, and takes the first image', () => {
    const d = parseSunoTaskDetail({
      data: {
        status: 'SUCCESS',
        response: { audio_url: 'https://p', image_url: 'https://img', child: song(3) },
      },
    })
    expect(d.audioUrls).toEqual(['https://p', 'https://a/3.mp3'])
    expect(d.imageUrl).toBe('https://img')
  })
})

describe('synthesised details', () => {
  it('covers, recoveries, phrases and voices', () => {
    expect(
      coverRule({ data: { successFlag: 1, response: { images: ['https://c.png', 'x'] } } }).data.response
        .data,
    ).toEqual([{ id: 'cover-1', title: '封面 1', image_url: 'https://c.png', audio_url: 'https://c.png' }])
    expect(coverRule({ data: { successFlag: 3 } }).data).toMatchObject({
      status: 'CREATE_TASK_FAILED',
      errorMessage: '封面生成失败',
    })
    expect(recoveryRule({ code: 201 }).data.status).toBe('PENDING')
    expect(
      recoveryRule({ code: 500, data: [{ status: 'failed', error: 'a' }, { error: 'b' }] }).data.errorMessage,
    ).toBe('a；b')
    expect(
      recoveryRule({ code: 200, data: [{ id: 'r', status: 'success', audio_url: 'https://r' }] }).data
        .response.data,
    ).toEqual([{ id: 'r', title: '已恢复音频', audio_url: 'https://r' }])
    expect(
      phraseRule({ data: { status: 'wait_validating', validateInfo: '唱这句', taskId: 'p' } }).data.response
        .data[0],
    ).toEqual({
      id: 'p',
      title: '验证句',
      text: '唱这句',
    })
    expect(voiceRule({ data: { status: 'success', voiceId: 'v1' } }).data.response.data[0].text).toMatch(
      /^voiceId\nv1\n\n/,
    )
    expect(voiceRule({ data: { status: 'fail' } }).data.errorMessage).toBe('音色生成失败')
  })
})

describe('mergeTracks', () => {
  const a = { id: '1', title: '', downloadUrl: 'https://a', streamUrl: '' }
  it('fills empty members only and keeps current values', () => {
    const merged = mergeTracks(
      [a],
      [{ id: '1', title: 'T', downloadUrl: 'https://a', streamUrl: 'https://s', duration: 3 }],
    )
    expect(merged).toEqual([
      { id: '1', title: 'T', downloadUrl: 'https://a', streamUrl: 'https://s', duration: 3 },
    ])
  })
  it('takes incoming lyrics whole when the current tracks have none', () => {
    const incoming = [{ id: 'x', title: 'L', lyricsText: 'la', downloadUrl: '', streamUrl: '' }]
    expect(mergeTracks([a], incoming)).toBe(incoming)
    expect(mergeTracks([a], [])).toEqual([a])
    expect(mergeTracks([], incoming)).toBe(incoming)
  })
})

describe('sunoStatusPhase', () => {
  it.each([
    ['PENDING', 40_000, '排队处理中', 18],
    ['PENDING', 0, '排队处理中', 8],
    ['TEXT_SUCCESS', 1, '生成歌词中', 42],
    ['FIRST_SUCCESS', 1, '生成音频中', 78],
    ['WHATEVER', 3_000, '已提交', 12],
    ['WHATEVER', 100_000, '处理中', 32],
  ])('%s after %i ms', (status, ms, label, progress) => {
    expect(sunoStatusPhase(status, ms)).toMatchObject({ label, progress })
  })
  it('tells how long the task has waited', () => {
    expect(sunoStatusPhase('X', 45_000).hint).toBe('已等待 45 秒，通常 30 秒 ~ 3 分钟完成')
  })
})

function relayAnswering(handler) {
  vi.stubGlobal('fetch', vi.fn())
  return installFakeShell({
    suno_http_request: (args) => ({ status: 200, body: JSON.stringify(handler(args)) }),
  })
}

describe('queryCallbackRelay', () => {
  it('reads an empty ready record and a refusal', async () => {
    relayAnswering(() => ({ code: 0, data: { ready: true, tracks: [] } }))
    expect(await queryCallbackRelay(TASK)).toMatchObject({ ready: true, unavailable: false, tracks: [] })
    relayAnswering(() => ({ code: 404 }))
    expect(await queryCallbackRelay(TASK)).toMatchObject({ unavailable: true, statusCode: 404 })
  })
  it('uses the stored callback base without its query', async () => {
    localStorage.setItem('suno_callback_url', ' https://cb.test/hook/?x=1#f ')
    const shell = relayAnswering(() => ({ code: 200, data: { audio_urls: ['https://a', ''] } }))
    const r = await queryCallbackRelay('t 1')
    expect(shell.callsOf('suno_http_request')[0].args.url).toBe('https://cb.test/hook/t%201')
    expect(r.tracks).toEqual([{ id: 'track-0', title: '', downloadUrl: 'https://a', streamUrl: 'https://a' }])
  })
  it('never throws', async () => {
    vi.stubGlobal('fetch', vi.fn())
    installFakeShell({
      suno_http_request: () => {
        throw '请求失败：timeout'
      },
    })
    const answer = await queryCallbackRelay(TASK)
    expect(answer.unavailable).toBe(true)
    expect(answer.message).toContain('请求失败：timeout')
  })
})

describe('source checks', () => {
  it.each([
    ['bad', UUID, {}, '任务失败'],
    [TASK, TASK, {}, '音频 ID 无效'],
    [TASK, UUID, { sourceLabel: 'WAV 转换' }, '任务失败'],
  ])('refuses separation from %s / %s', async (task, audio, options, title) => {
    const r = await validateSeparationSource(task, audio, options)
    expect(r.ok).toBe(false)
    expect(r.detail.title).toBe(title)
  })
  it('finds the track through the relay, else the task detail, else refuses', async () => {
    relayAnswering(() => ({
      code: 200,
      data: { ready: true, tracks: [{ id: UUID, audio_url: 'https://a' }] },
    }))
    expect(await validateSeparationSource(TASK, UUID)).toEqual({ ok: true })
    relayAnswering(() => ({ code: 200, data: { ready: false } }))
    const api = {
      getTaskDetail: vi.fn(async () => ({
        data: { response: { sunoData: [{ id: UUID, audio_url: 'https://a' }] } },
      })),
    }
    expect(await validateSeparationSource(TASK, UUID, { api })).toEqual({ ok: true })
    expect(api.getTaskDetail).toHaveBeenCalledWith(TASK, '生成音乐')
    const none = await validateSeparationSource(TASK, UUID)
    expect(none.detail.title).toBe('原曲记录不存在')
  })
  it('checks MIDI sources', async () => {
    expect((await validateMidiSource(TASK, '', { sourceLabel: '生成音乐' })).detail.raw).toMatch(
      /^「生成音乐」不能直接导出 MIDI/,
    )
    const failed = { getTaskDetail: async () => ({ data: { status: 'CREATE_TASK_FAILED' } }) }
    expect((await validateMidiSource(TASK, '', { api: failed })).detail.title).toBe('任务创建失败')
    const stems = {
      getTaskDetail: async () => ({
        data: { status: 'SUCCESS', response: { originData: [{ id: UUID, audio_url: 'https://s' }] } },
      }),
    }
    expect(await validateMidiSource(TASK, UUID, { api: stems })).toEqual({ ok: true })
    const other = '1f8fad5b-d9cb-469f-a165-70867728950e'
    expect((await validateMidiSource(TASK, other, { api: stems })).detail.title).toBe('音频 ID 无效')
  })
})
