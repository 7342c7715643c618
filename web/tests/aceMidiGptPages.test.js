// The two generation pages mounted inside a stand-in shell: the reference
// chosen, refused when too large, uploaded with the native progress shown;
// the job started and its audio loaded; the MIDI model's result exported
// through the save dialog.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { parseMidi } from 'midi-file'
import AceStepPage from '../src/pages/ai/AceStepPage.vue'
import MidiGptPage from '../src/pages/ai/MidiGptPage.vue'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { recordScrolls } from './support/scrolls.js'

const MiB = 1024 * 1024
const ok = (data) => ({ status: 200, body: JSON.stringify({ code: 200, data }) })

afterEach(() => {
  removeFakeShell()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  localStorage.clear()
})

describe('AceStepPage', () => {
  function relay(routes) {
    return ({ url, body }) => {
      const action = url.split('/').pop()
      return routes[action]?.(JSON.parse(body ?? '{}')) ?? ok({})
    }
  }

  it('refuses a reference over 200 MiB and uploads one within with its progress', async () => {
    localStorage.setItem('korval.ace.form.v3', JSON.stringify({ mode: 'cover' }))
    let size = 250 * MiB
    let finishUpload
    const shell = installFakeShell({
      suno_http_request: relay({ status: () => ok({ generating: false, history: [], checkpointsOk: true }) }),
      pick_audio_files: () => ['/music/原曲.mp3'],
      music_read_audio_meta: () => ({ file_size: size, duration_secs: 187.4 }),
      ace_upload_source: () => new Promise((r) => (finishUpload = r)),
    })
    const { wrapper } = await mountPage(AceStepPage, { path: '/studio/ace-step', auth: { isAdmin: true } })
    await flush()
    const $ = (id) => wrapper.find(`[data-testid="${id}"]`)
    expect($('ace-ready').text()).toBe('就绪')

    await $('ace-pick').trigger('click')
    await flush()
    expect($('ace-error').text()).toBe('参考音频太大，请换一首更短的原曲')
    expect($('ace-pick').text()).toBe('选择要翻唱的原曲')
    await $('ace-upload').trigger('click')
    expect(shell.callsOf('ace_upload_source')).toHaveLength(0)

    size = 4 * MiB
    await $('ace-pick').trigger('click')
    await flush()
    expect($('ace-pick').text()).toBe('原曲.mp3')
    expect($('ace-duration').attributes('placeholder')).toBe('原曲约 187 秒')
    await $('ace-upload').trigger('click')
    await flush()
    expect($('ace-upload-progress').text()).toContain('正在处理原曲 6%')
    shell.emit('ace-cover-progress', { phase: 'upload', percent: 62, message: '正在传到出曲节点' })
    await flush()
    expect($('ace-upload-progress').text()).toContain('正在传到出曲节点 62%')
    expect($('ace-upload').text()).toBe('上传中')
    finishUpload({ status: 200, body: '{"code":200,"data":{"sourceId":"src-3"}}' })
    await flush()
    expect($('ace-upload').text()).toBe('已上传')
    expect($('ace-upload-note').text()).toBe('原曲已传到出曲节点，可以开始翻唱')
    expect(shell.callsOf('ace_upload_source')[0].args).toEqual({ token: 'tok', filePath: '/music/原曲.mp3' })
    wrapper.unmount()
    expect(shell.listenerCount('ace-cover-progress')).toBe(0)
  })

  it('starts a new song, follows it and loads its audio by the web view fetch', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    const statuses = [
      { generating: true, generateProgress: { phase: 'init', percent: 20 } },
      {
        generating: false,
        generateProgress: { phase: 'done' },
        history: [{ jobId: 'j1', hasAudio: true, status: 'completed', caption: 'x' }],
      },
    ]
    let first = true
    const shell = installFakeShell({
      suno_http_request: relay({
        status: () =>
          first ? ((first = false), ok({ generating: false, history: [] })) : ok(statuses.shift()),
        generate: () => ok({ generating: true, jobId: 'j1' }),
      }),
    })
    const webFetch = vi.fn(
      async () => new Response(new Uint8Array(5000), { headers: { 'Content-Type': 'audio/mpeg' } }),
    )
    vi.stubGlobal('fetch', webFetch)
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:x')
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    const { wrapper } = await mountPage(AceStepPage, { path: '/studio/ace-step', auth: { isAdmin: true } })
    await flush()
    const $ = (id) => wrapper.find(`[data-testid="${id}"]`)
    await $('ace-generate').trigger('click')
    await flush()
    const sent = shell.callsOf('suno_http_request').find((c) => c.args.url.endsWith('/generate'))
    expect(JSON.parse(sent.args.body)).toMatchObject({
      taskType: 'text2music',
      duration: 30,
      instrumental: true,
    })
    expect($('ace-notice').text()).toBe('已开始出曲')
    await vi.advanceTimersByTimeAsync(2500)
    await flush()
    expect($('ace-job').text()).toContain('正在构思结构')
    await vi.advanceTimersByTimeAsync(2500)
    await flush()
    expect($('ace-notice').text()).toBe('成片已就绪')
    expect(webFetch).toHaveBeenCalledTimes(1)
    expect(webFetch.mock.calls[0][1].headers.Authorization).toBe('Bearer tok')
    expect($('ace-audio').attributes('src')).toBe('blob:x')
    // Its length shows as soon as the element knows it, before any play.
    Object.defineProperty($('ace-audio').element, 'duration', { value: 30.4 })
    await $('ace-audio').trigger('durationchange')
    expect(wrapper.get('[data-testid="ace-result"] [data-testid="player-time"]').text()).toBe('0:00 / 0:30')
    expect($('ace-history-item').text()).toContain('已完成')
    wrapper.unmount()
    vi.useRealTimers()
  })
})

describe('MidiGptPage', () => {
  it('generates, shows the tracks and exports through the save dialog', async () => {
    const written = []
    const shell = installFakeShell({
      suno_http_request: ({ url, body }) => {
        if (url.endsWith('/health')) return ok({ ready: true })
        const { score, request } = JSON.parse(body)
        const t = request.tracks.find((x) => x.autoregressive)
        score.tracks[t.id].bars[0].notes = [{ pitch: 64, onset_ticks: 0, duration_ticks: 480, velocity: 90 }]
        return ok({ score })
      },
      pick_save_midi_path: () => '/out/midi-gpt.mid',
      write_file_bytes: ({ filePath, data }) => written.push({ filePath, data }),
    })
    const { wrapper } = await mountPage(MidiGptPage, { path: '/studio/midi-gpt' })
    const $ = (id) => wrapper.find(`[data-testid="${id}"]`)
    for (const i of [1, 2, 3]) await $(`midigpt-track-enabled-${i}`).setValue(false)
    expect($('midigpt-generate').text()).toBe('生成 MIDI（2 轨）')
    await $('midigpt-generate').trigger('click')
    await flush(20)
    expect($('midigpt-notice').text()).toBe('MIDI-GPT 已生成（无鼓轨）')
    expect($('midigpt-summary').text()).toBe('Bass 1 · Melody 1 · 点轨名切换预览 · 导出/发 FL 分轨')
    expect(shell.callsOf('suno_http_request')).toHaveLength(3)

    await $('midigpt-export').trigger('click')
    await flush()
    expect(shell.callsOf('pick_save_midi_path')[0].args).toEqual({ suggestedName: 'midi-gpt.mid' })
    expect($('midigpt-notice').text()).toBe('已导出 MIDI')
    const midi = parseMidi(written[0].data)
    const pitches = midi.tracks.flatMap((tr) =>
      tr.filter((e) => e.type === 'noteOn').map((e) => e.noteNumber),
    )
    // E is not in C minor: E flat, moved into each track's range.
    expect(pitches).toEqual([51, 63])
  })

  it('refuses a range typed upside down, naming the track, and asks nothing', async () => {
    const shell = installFakeShell({ suno_http_request: () => ok({}) })
    const { wrapper } = await mountPage(MidiGptPage, { path: '/studio/midi-gpt' })
    const $ = (id) => wrapper.find(`[data-testid="${id}"]`)
    const [low, high] = wrapper
      .findAll('[data-testid="midigpt-track"]')[0]
      .findAll('input[type="number"]')
      .slice(1)
    await low.setValue(100)
    await high.setValue(20)
    await $('midigpt-generate').trigger('click')
    await flush()
    expect($('midigpt-error').text()).toBe('「Bass」的音区最低（100）高于最高（20），请改正后再生成')
    expect(shell.callsOf('suno_http_request')).toHaveLength(0)
  })

  it('says why nothing is generated when signed out or with no track', async () => {
    installFakeShell({})
    const { wrapper, auth } = await mountPage(MidiGptPage, { path: '/studio/midi-gpt' })
    const $ = (id) => wrapper.find(`[data-testid="${id}"]`)
    for (const i of [0, 1, 2, 3, 4]) await $(`midigpt-track-enabled-${i}`).setValue(false)
    await $('midigpt-generate').trigger('click')
    expect($('midigpt-error').text()).toBe('请至少启用一条轨')
    auth.token = ''
    await $('midigpt-generate').trigger('click')
    await flush()
    expect($('midigpt-error').text()).toBe('未登录，无法请求主站 MIDI-GPT')
  })
})

describe('MidiGptPage failures', () => {
  const scrolled = recordScrolls()

  // The result card lies below the track table: a failed sending is shown in
  // that card, beside its buttons, and scrolled into view.
  it('shows a failed sending to FL in the result card, beside its buttons', async () => {
    installFakeShell({
      suno_http_request: ({ url, body }) => {
        if (url.endsWith('/health')) return ok({ ready: true })
        const { score, request } = JSON.parse(body)
        const t = request.tracks.find((x) => x.autoregressive)
        score.tracks[t.id].bars[0].notes = [{ pitch: 60, onset_ticks: 0, duration_ticks: 480, velocity: 90 }]
        return ok({ score })
      },
      send_midi_to_fl: () => Promise.reject('打开 MIDI 失败：没有可以打开它的程序'),
    })
    const { wrapper } = await mountPage(MidiGptPage, { path: '/studio/midi-gpt' })
    const $ = (id) => wrapper.find(`[data-testid="${id}"]`)
    await $('midigpt-generate').trigger('click')
    await flush(20)
    await $('midigpt-send-fl').trigger('click')
    await flush()
    const lines = wrapper.findAll('[data-testid="midigpt-error"]')
    expect(lines).toHaveLength(1)
    expect(lines[0].text()).toBe('打开 MIDI 失败：没有可以打开它的程序')
    expect($('midigpt-result').element.contains(lines[0].element)).toBe(true)
    expect(scrolled.at(-1).el).toBe(lines[0].element)

    // A refusal of the next generation stands by the generate button again.
    for (const i of [0, 1, 2, 3, 4]) await $(`midigpt-track-enabled-${i}`).setValue(false)
    await $('midigpt-generate').trigger('click')
    await flush()
    expect($('midigpt-result').find('[data-testid="midigpt-error"]').exists()).toBe(false)
    expect($('midigpt-error').text()).toBe('请至少启用一条轨')
    expect(scrolled.at(-1).el).toBe($('midigpt-error').element)
  })
})
