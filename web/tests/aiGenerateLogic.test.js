// The generation page's own rules: the music body and its checks, the other
// tools' bodies, the session drafts, the saved file names, and the library's
// polling with fake timers (ticks never overlap, the time limit, resuming).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import {
  buildGenerateBody,
  clampPacks,
  defaultForms,
  generateSnapshot,
  loadDrafts,
  personaBody,
  replaceBody,
  saveDrafts,
  soundsBody,
  validateGenerateForm,
} from '../src/pages/ai/generate/generateForms.js'
import { audioFileName, saveThroughShell } from '../src/pages/ai/generate/audioSave.js'
import { createTaskLibrary, HISTORY_KEY, needsMoreResults } from '../src/pages/ai/generate/taskLibrary.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'

const TASK = 'b'.repeat(32)

describe('music form', () => {
  const form = (fields) => ({ ...defaultForms().generate, ...fields })
  it('accepts one reference audio alone and refuses six images', () => {
    expect(validateGenerateForm(generateSnapshot(form({ audioUrlText: 'https://a.mp3' })))).toBe('')
    const six = Array.from({ length: 6 }, (_, i) => `https://i/${i}.png`).join('\n')
    expect(validateGenerateForm(generateSnapshot(form({ prompt: 'x', imageUrlText: six })))).toBe(
      '参考图片最多 5 张',
    )
    expect(validateGenerateForm(generateSnapshot(form({ prompt: 'x', videoUrlText: 'a\nb' })))).toBe(
      '参考视频最多 1 个',
    )
    expect(validateGenerateForm(generateSnapshot(form({})))).toBe(
      '简单模式需要描述、歌词、风格或至少一份参考素材',
    )
    expect(validateGenerateForm(generateSnapshot(form({ customMode: true, prompt: 'only prompt' })))).toBe(
      '自定义模式需要风格、歌词或排除风格至少填一项',
    )
  })
  it('joins BPM and key hints into the custom style', () => {
    const body = buildGenerateBody(form({ customMode: true, bpm: 76, musicalKey: 'Am', style: 'Reggae' }))
    expect(body.style).toBe('76 BPM, Am key, Reggae')
  })
  it.each([
    [9, 'V6', undefined],
    [400, 'V6', 360],
    [60.4, 'V6', 60],
    [60, 'V5', undefined],
  ])('duration %s with %s sends %s', (duration, model, sent) => {
    const body = buildGenerateBody(form({ customMode: true, style: 's', duration, model }))
    expect(body.duration).toBe(sent)
  })
  it('simple mode sends the references and no custom fields', () => {
    const snap = generateSnapshot(
      form({ prompt: ' calm ', title: 'T', audioUrlText: ' https://a \n\n', variety: 3 }),
    )
    expect(buildGenerateBody(snap)).toEqual({
      customMode: false,
      instrumental: false,
      model: 'V6',
      prompt: 'calm',
      audioUrls: ['https://a'],
    })
  })
  it('custom mode sends lyrics before the prompt, weights and the persona', () => {
    const body = buildGenerateBody(
      form({
        customMode: true,
        lyrics: 'L',
        prompt: 'P',
        vocalGender: 'f',
        variety: 7,
        personaId: 'v',
        personaModel: 'voice_persona',
      }),
    )
    expect(body).toMatchObject({
      lyrics: 'L',
      vocalGender: 'f',
      variety: 4,
      styleWeight: 0.65,
      personaModel: 'voice_persona',
    })
    expect(body.prompt).toBeUndefined()
  })
})

describe('other tools', () => {
  it.each([
    [10, 19.99, '替换区间至少 10 秒，且结束时间要晚于开始时间'],
    [10, 20, ''],
  ])('replace from %s to %s', (start, end, error) => {
    const r = replaceBody({
      ...defaultForms().replace,
      infillStartS: start,
      infillEndS: end,
      title: 't',
      tags: 'g',
      lyrics: 'l',
      fullLyrics: 'f',
      taskId: 'a',
      audioId: 'b',
    })
    expect(r.error ?? '').toBe(error)
  })
  it('persona span and sounds tempo', () => {
    const p = { taskId: 't', audioId: 'a', name: 'n', description: 'd', vocalStart: 0, vocalEnd: 31 }
    expect(personaBody(p).error).toBe('分析区间长度需要在 10 到 30 秒之间')
    expect(personaBody({ ...p, vocalEnd: 30 }).body).toMatchObject({ vocalStart: 0, vocalEnd: 30 })
    expect(soundsBody({ prompt: 'rain', soundTempo: 999 }).body.soundTempo).toBe(300)
    expect(soundsBody({ prompt: ' ' }).error).toBe('请填写音效描述')
  })
  it.each([
    [0, 1],
    [25, 20],
    ['x', 1],
    [3.6, 4],
  ])('exchange packs %s → %s', (given, sent) => expect(clampPacks(given)).toBe(sent))
})

describe('drafts', () => {
  it('keeps the upload forms for the session, not the music form', () => {
    const forms = defaultForms()
    forms.cover.uploadUrl = 'https://u'
    forms.cover.prompt = 'p'
    forms.cover.model = 'V4.5'
    forms.generate.prompt = 'lost'
    saveDrafts(forms, sessionStorage)
    const again = loadDrafts(defaultForms(), sessionStorage)
    expect(again.cover).toMatchObject({ uploadUrl: 'https://u', lyrics: 'p', model: 'V4_5PLUS' })
    expect(again.generate.prompt).toBe('')
    sessionStorage.setItem('korval_ai_upload_drafts_v1', '{broken')
    expect(loadDrafts(defaultForms(), sessionStorage).cover.uploadUrl).toBe('')
  })
})

describe('file names', () => {
  it.each([
    [
      { label: 'WAV 转换', taskId: 'abcdef0123456789abcdef01', tracks: [{}] },
      { title: 'Whatever', downloadUrl: 'https://x/a.WAV?sig=1' },
      0,
      'WAV 音频-abcdef01.wav',
    ],
    [
      { label: '生成音乐', taskId: TASK, tracks: [{}, {}] },
      { title: 'Song', downloadUrl: 'https://x/1.mp3' },
      1,
      'Song-2.mp3',
    ],
    [
      { label: '生成音乐', taskId: TASK, tracks: [{}] },
      { title: 'a/b:c', downloadUrl: 'https://x/1' },
      0,
      'a_b_c.mp3',
    ],
    [
      { label: '封面图', taskId: '上传失败', tracks: [{}] },
      { title: '', downloadUrl: 'https://x/c.png' },
      0,
      '封面图-1.mp3',
    ],
  ])('%#', (entry, track, index, name) => expect(audioFileName(entry, track, index)).toBe(name))
})

describe('saving through the program', () => {
  afterEach(removeFakeShell)
  const entry = { label: '生成音乐', taskId: TASK, tracks: [{}] }
  const track = {
    id: 't1',
    title: 'Song',
    downloadUrl: 'https://a/1.mp3',
    streamUrl: 'https://a/1-stream.mp3',
  }
  const fresh = { id: 't1', downloadUrl: 'https://a/fresh.mp3', streamUrl: '' }
  // A failure at the chosen file ends the save at once with its own text;
  // a failure of the address goes on to the other address and fresh links.
  it.each([
    ['保存到目标路径失败：目标不是普通文件（管道、设备或其他特殊文件），无法写入', ['https://a/1.mp3'], 0],
    ['保存到目标路径失败：No space left on device (os error 28)', ['https://a/1.mp3'], 0],
    ['创建目录失败：Permission denied (os error 13)', ['https://a/1.mp3'], 0],
    [
      '音频服务器返回错误：403 Forbidden（已自动重试）',
      ['https://a/1.mp3', 'https://a/1-stream.mp3', 'https://a/fresh.mp3'],
      1,
    ],
  ])('%s', async (failure, tried, refreshes) => {
    const shell = installFakeShell({
      pick_save_audio_path: () => '/music/Song.mp3',
      download_audio_to_path: () => {
        throw failure
      },
    })
    const refreshTracks = vi.fn(async () => [fresh])
    const saved = saveThroughShell({ entry, track, index: 0, name: 'Song.mp3', refreshTracks })
    expect((await saved.catch((e) => e)).message).toBe(failure)
    expect(shell.callsOf('download_audio_to_path').map((c) => c.args.audioUrl)).toEqual(tried)
    expect(refreshTracks).toHaveBeenCalledTimes(refreshes)
  })
})

describe('needsMoreResults', () => {
  it.each([
    ['生成歌词', [], true],
    ['生成歌词', [{ lyricsText: 'x' }], false],
    ['MIDI 导出', [{ downloadUrl: 'a' }], true],
    ['音乐视频', [], false],
    ['生成音乐', [{ title: '', downloadUrl: 'a' }], true],
    ['生成音乐', [{ title: 'S', downloadUrl: 'a' }], false],
  ])('%s %j', (label, tracks, more) => expect(needsMoreResults(tracks, label)).toBe(more))
})

describe('polling', () => {
  let shell
  let relayReplies
  const song = { id: 'c0a80101-0000-4000-8000-000000000001', title: 'S', audio_url: 'https://a/1.wav' }

  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    relayReplies = []
    vi.stubGlobal('fetch', vi.fn())
    shell = installFakeShell({
      suno_http_request: () => {
        const next = relayReplies.length > 1 ? relayReplies.shift() : relayReplies[0]
        if (typeof next === 'function') return next()
        return { status: 200, body: JSON.stringify(next ?? { code: 200, data: { ready: false } }) }
      },
    })
  })
  afterEach(() => {
    vi.useRealTimers()
    removeFakeShell()
    vi.unstubAllGlobals()
  })

  const makeLibrary = (client = null) => createTaskLibrary({ entries: reactive([]), getClient: () => client })

  it('ticks at once, then every 3 s only after the last tick ended, and completes', async () => {
    const lib = makeLibrary()
    let resolveSlow
    relayReplies = [
      () =>
        new Promise(
          (r) => (resolveSlow = () => r({ status: 200, body: '{"code":200,"data":{"ready":false}}' })),
        ),
      { code: 200, data: { ready: true, tracks: [song] } },
    ]
    const entry = lib.addEntry({ label: '生成音乐', taskId: TASK })
    lib.startPolling(entry)
    lib.startPolling(entry) // a second start is ignored
    await vi.advanceTimersByTimeAsync(0)
    expect(shell.callsOf('suno_http_request')).toHaveLength(1)
    // The first tick hangs: ten seconds pass without a second query.
    await vi.advanceTimersByTimeAsync(10_000)
    expect(shell.callsOf('suno_http_request')).toHaveLength(1)
    resolveSlow()
    await vi.advanceTimersByTimeAsync(0)
    expect(entry.status).toBe('查询中')
    await vi.advanceTimersByTimeAsync(2_999)
    expect(shell.callsOf('suno_http_request')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    await vi.advanceTimersByTimeAsync(0)
    expect(entry.status).toBe('已完成')
    expect(entry.tracks.map((t) => t.downloadUrl)).toEqual(['https://a/1.wav'])
    expect(lib.isPolling(entry.id)).toBe(false)
    expect(JSON.parse(localStorage.getItem(HISTORY_KEY))[0].status).toBe('已完成')
  })

  it('a left page hands what its requests bring to the library shown, or to storage', async () => {
    const TASK2 = 'b'.repeat(32)
    const left = makeLibrary()
    await left.resume()
    const old = left.addEntry({ label: '生成音效', taskId: '失败', status: '失败' })
    const pending = left.addEntry({ id: 'p', label: '生成音乐', taskId: '提交中…', status: '正在提交' })
    left.dispose()
    // Another visit removed an entry and was left too: no library is shown.
    const between = makeLibrary()
    await between.resume()
    between.removeEntry(old.id)
    between.dispose()
    left.update(pending, { taskId: TASK, status: '已提交' })
    left.startPolling(pending)
    left.addEntry({ label: '生成音效', taskId: TASK2 })
    await vi.advanceTimersByTimeAsync(10_000)
    expect(shell.callsOf('suno_http_request')).toHaveLength(0)
    expect(left.isPolling('p')).toBe(false)
    const stored = () => JSON.parse(localStorage.getItem(HISTORY_KEY)).map((e) => [e.taskId, e.status])
    expect(stored()).toEqual([
      [TASK2, '已提交'],
      [TASK, '已提交'],
    ])
    // The next visit follows both; a late failure of the left page is filed there.
    const shown = makeLibrary()
    await shown.resume()
    expect(shown.isPolling('p')).toBe(true)
    left.logFailure('生成人设', '失败', new Error('人设请求被拒'))
    expect(shown.entries.map((e) => e.status)).toEqual(['失败', '已提交', '已提交'])
    expect(stored()).toHaveLength(3)
    shown.dispose()
  })

  it('fails a task after 18 minutes', async () => {
    const lib = makeLibrary()
    const entry = lib.addEntry({ label: '生成音乐', taskId: TASK })
    lib.startPolling(entry)
    await vi.advanceTimersByTimeAsync(18 * 60 * 1000 + 3_000)
    expect(entry.status).toBe('失败')
    expect(entry.errorDetail.raw).toMatch(/^任务查询超时/)
    expect(entry.errorDetail.status).toBe('TIMEOUT')
    expect(lib.isPolling(entry.id)).toBe(false)
  })

  it('fails with the relay failure, classified', async () => {
    relayReplies = [
      { code: 200, data: { failed: true, status_code: 501, message: 'GENERATE_AUDIO_FAILED: no' } },
    ]
    const lib = makeLibrary()
    const entry = lib.addEntry({ label: '生成音乐', taskId: TASK })
    lib.startPolling(entry)
    await vi.advanceTimersByTimeAsync(0)
    expect(entry.status).toBe('失败')
  })

  it('keeps a lyrics task polling while its ready record is empty', async () => {
    relayReplies = [{ code: 200, data: { ready: true, tracks: [] } }]
    const client = {
      getTaskDetail: vi.fn(async () => ({ data: { status: 'SUCCESS', response: { data: [] } } })),
    }
    const lib = makeLibrary(client)
    const entry = lib.addEntry({ label: '生成歌词', taskId: TASK })
    lib.startPolling(entry)
    await vi.advanceTimersByTimeAsync(3_000)
    expect(entry.status).toBe('查询中')
    expect(entry.statusHint).toBe('正在同步歌词结果…')
    expect(lib.isPolling(entry.id)).toBe(true)
    lib.stopAll()
  })

  it('resumes after a restart: failed entries poll again, old ones time out', async () => {
    const now = Date.now()
    localStorage.setItem(
      HISTORY_KEY,
      JSON.stringify([
        {
          id: '1',
          label: '生成音乐',
          taskId: TASK,
          status: '失败',
          message: 'x',
          startedAt: now - 60_000,
          tracks: [],
        },
        {
          id: '2',
          label: '生成音乐',
          taskId: 'c'.repeat(32),
          status: '处理中',
          startedAt: now - 19 * 60_000,
          tracks: [],
        },
        { id: '3', label: '生成音乐', taskId: '', status: '已提交', startedAt: now, tracks: [] },
      ]),
    )
    const lib = makeLibrary()
    await lib.resume()
    const [a, b, c] = lib.entries
    expect(a.status).toBe('查询中')
    expect(a.message).toBe('')
    expect(lib.isPolling('1')).toBe(true)
    expect(b.status).toBe('失败')
    expect(b.errorDetail.raw).toMatch(/可删除该条后重新生成/)
    expect(c.status).toBe('已提交')
    expect(lib.isPolling('3')).toBe(false)
    lib.stopAll()
  })

  // An old entry that finished with a playable track but whose track has no
  // title yet (it keeps asking for late results) is never failed.
  const delivered = (startedAt) => ({
    id: 'd',
    label: '生成音乐',
    taskId: TASK,
    status: '已完成',
    progress: 100,
    startedAt,
    tracks: [{ id: song.id, title: '', downloadUrl: 'https://a/1.mp3', streamUrl: 'https://a/1.mp3' }],
  })

  it('keeps a finished entry with playable tracks at start, however old', async () => {
    const now = Date.now()
    localStorage.setItem(
      HISTORY_KEY,
      JSON.stringify([
        delivered(now - 60 * 60_000),
        {
          id: 'e',
          label: '生成音乐',
          taskId: 'c'.repeat(32),
          status: '已完成',
          startedAt: now - 19 * 60_000,
        },
        // failed by the clock in an earlier version
        { ...delivered(now - 40 * 60_000), id: 'f', status: '失败', message: '任务失败（TIMEOUT）' },
      ]),
    )
    const lib = makeLibrary()
    await lib.resume()
    const [kept, empty, restored] = lib.entries
    expect(kept.status).toBe('已完成')
    expect(restored).toMatchObject({ status: '已完成', message: '', errorDetail: null })
    expect(kept.errorDetail ?? null).toBe(null)
    expect(kept.tracks[0].downloadUrl).toBe('https://a/1.mp3')
    expect(lib.isPolling('d')).toBe(false)
    // One that finished with nothing to play still times out.
    expect(empty.status).toBe('失败')
    expect(JSON.parse(localStorage.getItem(HISTORY_KEY))[0].status).toBe('已完成')
  })

  it('stops asking for late titles at the limit without failing what was delivered', async () => {
    localStorage.setItem(HISTORY_KEY, JSON.stringify([delivered(Date.now() - 17 * 60_000)]))
    const lib = makeLibrary()
    await lib.resume()
    expect(lib.isPolling('d')).toBe(true)
    await vi.advanceTimersByTimeAsync(60_000)
    // still asking, and still shown as finished
    expect(lib.isPolling('d')).toBe(true)
    expect(lib.entries[0].status).toBe('已完成')
    await vi.advanceTimersByTimeAsync(60_000)
    const [entry] = lib.entries
    expect(lib.isPolling('d')).toBe(false)
    expect(entry.status).toBe('已完成')
    expect(entry.tracks[0].downloadUrl).toBe('https://a/1.mp3')
  })

  it('logs one failed entry for repeated failures but reports each', () => {
    const lib = makeLibrary()
    const report = vi.fn()
    lib.logFailure('生成音乐', '失败', new Error('Insufficient credits'), report)
    lib.logFailure('生成音乐', '失败', new Error('Insufficient credits'), report)
    expect(lib.entries).toHaveLength(1)
    expect(report).toHaveBeenCalledTimes(2)
    expect(report.mock.calls[0][0]).toMatchObject({ source: 'feature', message: '[生成音乐] 积分不足' })
  })
})
