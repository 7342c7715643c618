// The generation page mounted in a stand-in shell: each tool's refusal of
// incomplete input (a failed library entry, no request sent), the persona
// choices of the upload forms, an uploaded cover's request and the voice ID
// carried to the music form.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount } from '@vue/test-utils'
import AIGeneratePage from '../src/pages/ai/AIGeneratePage.vue'
import { POLL_INTERVAL_MS } from '../src/pages/ai/generate/taskLibrary.js'
import { setSunoCreditsListener } from '../src/pages/ai/suno/sunoClient.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { installLocalFiles } from './support/pictureFiles.js'

afterEach(() => {
  vi.useRealTimers()
  removeFakeShell()
  setSunoCreditsListener(null)
  vi.unstubAllGlobals()
  localStorage.clear()
  sessionStorage.clear()
  document.body.innerHTML = ''
})
// Each test's page is unmounted first (after-hooks run last registered
// first): a page left mounted keeps polling its tasks and writes its own list
// over the next test's library.
enableAutoUnmount(afterEach)

const TASK = 'a'.repeat(32)
// The relay answers credits and every Suno call; `sent` lists the Suno
// paths asked, in order.
function shellFor(extra = {}) {
  const sent = []
  const shell = installFakeShell({
    suno_http_request: ({ url, body }) => {
      const path = new URL(url).pathname
      if (path.endsWith('/suno/credits'))
        return {
          status: 200,
          body: JSON.stringify({ code: 200, data: { credits: 500, wallet_balance: 90 } }),
        }
      if (path.endsWith('/suno/upload-credential'))
        return { status: 200, body: JSON.stringify({ code: 200, data: { api_key: 'k1' } }) }
      sent.push({ path, body: body ? JSON.parse(body) : null })
      return { status: 200, body: JSON.stringify({ code: 200, data: { taskId: TASK } }) }
    },
    report_client_error: () => null,
    ...extra,
  })
  vi.stubGlobal(
    'fetch',
    vi.fn(() => Promise.reject(new Error('no web fetch in this test'))),
  )
  return { shell, sent }
}

async function openTool(tool) {
  const mounted = await mountPage(AIGeneratePage, { path: `/studio/ai-generate?tool=${tool}` })
  await flush()
  return mounted
}
const byPlaceholder = (wrapper, text) => wrapper.find(`[placeholder="${text}"]`)
async function press(wrapper, text) {
  const button = wrapper.findAll('button').find((b) => b.text() === text)
  expect(button, text).toBeTruthy()
  await button.trigger('click')
  await flush()
}

describe('refusals', () => {
  it.each([
    ['generate', '开始生成', {}, '生成音乐', '简单模式需要描述、歌词、风格或至少一份参考素材'],
    ['cover', '提交翻唱任务', {}, '上传翻唱', '请先上传本地音频'],
    ['mashup', '提交混音', {}, '混音拼接', '请先上传两段音频'],
    [
      'replaceSection',
      '提交替换',
      { 标题: 'T', 风格标签: 'pop', 这一段的歌词: 'la', 整首歌词: 'la la' },
      '替换片段',
      '替换区间至少 10 秒，且结束时间要晚于开始时间',
      { start: 10, end: 19.99 },
    ],
    ['replaceSection', '提交替换', {}, '替换片段', '需要填写标题、风格、这一段的歌词，以及整首歌词'],
    ['sounds', '提交音效', {}, '生成音效', '请填写音效描述'],
    ['persona', '生成人设', {}, '生成人设', '请填写任务 ID、曲目 ID、名称和描述'],
    [
      'persona',
      '生成人设',
      { '任务 ID': TASK, '曲目 ID': 'x', 名称: 'n', 描述: 'd' },
      '生成人设',
      '分析区间长度需要在 10 到 30 秒之间',
      { start: 0, end: 31 },
    ],
    ['voice', '生成验证句', {}, '自定义音色', '请先上传源人声'],
    ['voice', '创建音色', {}, '自定义音色', '请先拿到验证句，再上传对着唱的录音'],
    ['coverImage', '生成封面', {}, '封面图', '请填写原音乐任务 ID'],
    ['recovery', '恢复链接', {}, '音频恢复', '请填写原音乐任务 ID'],
  ])('%s (%s) with %j is refused under %s', async (tool, button, fields, label, message, span) => {
    const { sent } = shellFor()
    const { wrapper } = await openTool(tool)
    for (const [placeholder, value] of Object.entries(fields))
      await byPlaceholder(wrapper, placeholder).setValue(value)
    if (span) {
      const numbers = wrapper.findAll('[data-testid="tool-form"] input[type="number"]')
      await numbers[0].setValue(span.start)
      await numbers[1].setValue(span.end)
    }
    await press(wrapper, button)
    const entry = wrapper.find('[data-testid="library-entry"]')
    expect(entry.attributes('data-status')).toBe('失败')
    expect(entry.text()).toContain(label)
    expect(JSON.stringify(JSON.parse(localStorage.getItem('suno_history'))[0])).toContain(message)
    expect(sent).toEqual([])
  })
})

describe('upload forms', () => {
  it('the cover and extension forms name the voice kind and say when to choose it', async () => {
    shellFor()
    for (const tool of ['cover', 'uploadExtend']) {
      const { wrapper } = await openTool(tool)
      expect(wrapper.find('[data-testid="persona-note"]').text()).toBe('填 Voice 的 ID 时请选第二项')
      expect(wrapper.findAll('[data-testid="persona-model"] option').map((o) => o.text())).toEqual([
        'Persona 人设（style_persona）',
        'Voice 音色（voice_persona · V6/V5 系列）',
      ])
      wrapper.unmount()
    }
    const { wrapper } = await openTool('generate')
    await wrapper.find('[data-testid="custom-mode"]').setValue(true)
    expect(wrapper.findAll('[data-testid="persona-model"] option').map((o) => o.text())).toEqual([
      'Persona 人设（style_persona）',
      'Voice 音色（voice_persona）',
    ])
    expect(wrapper.find('[data-testid="persona-note"]').exists()).toBe(false)
  })

  it('an uploaded cover sends its file, persona and weights, and the draft outlives a reload', async () => {
    const { shell, sent } = shellFor({
      pick_audio_files: () => ['/home/mia/歌/原唱.mp3'],
      suno_upload_audio_file: () => ({ download_url: 'https://files.example/u/1.mp3' }),
    })
    const first = await openTool('cover')
    const w = first.wrapper
    await press(w, '上传本地音频')
    expect(w.find('[data-testid="upload-source-status"]').text()).toBe('已上传：原唱.mp3')
    expect(shell.callsOf('suno_upload_audio_file')[0].args).toEqual({
      apiKey: 'k1',
      filePath: '/home/mia/歌/原唱.mp3',
    })
    await w.find('[data-testid="persona-id"]').setValue('voice-123')
    await w.find('[data-testid="persona-model"]').setValue('voice_persona')
    await byPlaceholder(w, '描述').setValue('  温柔的女声  ')
    sent.length = 0
    await press(w, '提交翻唱任务')
    // the request, then the polling of its task
    expect(sent[0].body.path).toBe('/generate/upload-cover')
    expect(sent.filter((s) => s.body?.path === '/generate/upload-cover')).toHaveLength(1)
    expect(sent[0].body.body).toMatchObject({
      uploadUrl: 'https://files.example/u/1.mp3',
      lyrics: '温柔的女声',
      personaId: 'voice-123',
      personaModel: 'voice_persona',
      styleWeight: 0.65,
      model: 'V6',
    })
    first.wrapper.unmount()
    const again = await openTool('cover')
    expect(byPlaceholder(again.wrapper, '音频 URL').element.value).toBe('https://files.example/u/1.mp3')
    expect(again.wrapper.find('[data-testid="upload-source-status"]').text()).toBe('原唱.mp3')
  })
})

const UUID = 'c0a80101-0000-4000-8000-000000000001'

// The shell answers every Suno call at once except the tool's own, which
// waits until the test lets it go.
function holdingShell(heldPath) {
  const held = []
  const shell = installFakeShell({
    suno_http_request: ({ url, body }) => {
      const path = new URL(url).pathname
      if (path.endsWith('/suno/credits'))
        return { status: 200, body: JSON.stringify({ code: 200, data: { credits: 500 } }) }
      if (!path.endsWith('/suno/request'))
        // the callback relay knows the source track of the export tools
        return {
          status: 200,
          body: JSON.stringify({
            code: 200,
            data: { ready: false, tracks: [{ id: UUID, audio_url: 'https://a/1.mp3' }] },
          }),
        }
      const sent = JSON.parse(body)
      const answer = { status: 200, body: JSON.stringify({ code: 200, data: { taskId: TASK } }) }
      if (sent.path !== heldPath) return answer
      return new Promise((resolve) => held.push(() => resolve(answer)))
    },
    report_client_error: () => null,
  })
  vi.stubGlobal(
    'fetch',
    vi.fn(() => Promise.reject(new Error('no web fetch in this test'))),
  )
  return { shell, held }
}

describe('paid requests are sent once', () => {
  it.each([
    ['wav', '/wav/generate', 'submit-export', { 'export-task-id': TASK, 'export-audio-id': UUID }],
    ['cover', '/generate/upload-cover', 'submit-upload-tool', { 音频_URL: 'https://a/up.mp3' }],
    ['sounds', '/generate/sounds', 'submit-sounds', { 音效描述: 'rain' }],
    ['mashup', '/generate/mashup', 'submit-mashup', {}],
    [
      'replaceSection',
      '/generate/replace-section',
      'submit-replace',
      {
        'replace-task-id': TASK,
        'replace-audio-id': UUID,
        标题: 'T',
        风格标签: 'pop',
        这一段的歌词: 'la',
        整首歌词: 'la la',
      },
    ],
  ])('%s: a double click sends one request; the button waits for it', async (tool, path, button, fields) => {
    const { shell, held } = holdingShell(path)
    const { wrapper } = await openTool(tool)
    for (const [key, value] of Object.entries(fields)) {
      const byTestId = wrapper.find(`[data-testid="${key}"]`)
      await (byTestId.exists() ? byTestId : byPlaceholder(wrapper, key.replace('_', ' '))).setValue(value)
    }
    if (tool === 'mashup') {
      // both songs as uploaded
      shell.handlers.pick_audio_files = () => ['/a.mp3']
      shell.handlers.suno_upload_audio_file = () => ({ download_url: 'https://a/x.mp3' })
      shell.handlers.suno_http_request = ((inner) => (args) =>
        new URL(args.url).pathname.endsWith('/upload-credential')
          ? { status: 200, body: JSON.stringify({ code: 200, data: { api_key: 'k' } }) }
          : inner(args))(shell.handlers.suno_http_request)
      await press(wrapper, '上传音频 A')
      await press(wrapper, '上传音频 B')
    }
    const submit = wrapper.find(`[data-testid="${button}"]`)
    await submit.trigger('click')
    await flush()
    await submit.trigger('click')
    await flush()
    const toolCalls = () =>
      shell.callsOf('suno_http_request').filter((c) => c.args.body && JSON.parse(c.args.body).path === path)
    expect(toolCalls()).toHaveLength(1)
    expect(submit.element.disabled).toBe(true)
    held.forEach((release) => release())
    await flush()
    expect(submit.element.disabled).toBe(false)
    expect(toolCalls()).toHaveLength(1)
  })
})

describe('a paid request outlives its page', () => {
  it.each([
    ['generate', '/generate', 'submit-generate', { prompt: '雨夜钢琴' }],
    ['sounds', '/generate/sounds', 'submit-sounds', { 音效描述: 'rain' }],
  ])(
    '%s: the page left and opened again while its request is on its way keeps the button disabled',
    async (tool, path, button, fields) => {
      const { shell, held } = holdingShell(path)
      const first = await openTool(tool)
      for (const [key, value] of Object.entries(fields)) {
        const byTestId = first.wrapper.find(`[data-testid="${key}"]`)
        await (byTestId.exists() ? byTestId : byPlaceholder(first.wrapper, key)).setValue(value)
      }
      await first.wrapper.find(`[data-testid="${button}"]`).trigger('click')
      await flush()
      first.wrapper.unmount()
      const { wrapper } = await openTool(tool)
      for (const [key, value] of Object.entries(fields)) {
        const byTestId = wrapper.find(`[data-testid="${key}"]`)
        await (byTestId.exists() ? byTestId : byPlaceholder(wrapper, key)).setValue(value)
      }
      const submit = wrapper.find(`[data-testid="${button}"]`)
      expect(submit.element.disabled).toBe(true)
      await submit.trigger('click')
      await flush()
      const toolCalls = () =>
        shell.callsOf('suno_http_request').filter((c) => c.args.body && JSON.parse(c.args.body).path === path)
      expect(toolCalls()).toHaveLength(1)
      held.forEach((release) => release())
      await flush()
      expect(submit.element.disabled).toBe(false)
    },
  )
})

// A request sent from a page the user has left ends on the page now shown:
// its task joins that page's library once, the library in storage is not
// written over by the left page's list, and only the page shown follows it.
describe('a request that ends after its page is gone', () => {
  it.each([
    ['generate', '/generate', 'submit-generate', { prompt: '雨夜钢琴' }, '生成音乐'],
    ['sounds', '/generate/sounds', 'submit-sounds', { 音效描述: 'rain' }, '生成音效'],
  ])('%s: the task reaches the page opened again', async (tool, path, button, fields, label) => {
    const { shell, held } = holdingShell(path)
    const fill = async (wrapper) => {
      for (const [key, value] of Object.entries(fields)) {
        const byTestId = wrapper.find(`[data-testid="${key}"]`)
        await (byTestId.exists() ? byTestId : byPlaceholder(wrapper, key)).setValue(value)
      }
    }
    const first = await openTool(tool)
    await fill(first.wrapper)
    await first.wrapper.find(`[data-testid="${button}"]`).trigger('click')
    await flush()
    first.wrapper.unmount()
    const { wrapper } = await openTool(tool)
    const queries = () =>
      shell
        .callsOf('suno_http_request')
        .filter((c) => !c.args.body && !new URL(c.args.url).pathname.endsWith('/suno/credits'))
    // the polls started from here on run on a clock the test moves
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true })
    held.forEach((release) => release())
    await flush(20)
    const shown = wrapper.findAll('[data-testid="library-entry"]')
    expect(shown).toHaveLength(1)
    expect(shown[0].text()).toContain(label)
    expect(shown[0].text()).toContain(TASK)
    expect(shown[0].attributes('data-status')).toBe('已提交')
    const stored = JSON.parse(localStorage.getItem('suno_history'))
    expect(stored.map((e) => [e.label, e.taskId, e.status])).toEqual([[label, TASK, '已提交']])
    // the page shown follows the task, and nothing does once it is gone too
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS)
    expect(queries().filter((c) => c.args.url.endsWith(`/callback/${TASK}`))).toHaveLength(2)
    wrapper.unmount()
    const asked = queries().length
    await vi.advanceTimersByTimeAsync(3 * POLL_INTERVAL_MS)
    expect(queries()).toHaveLength(asked)
  })
})

describe('failures the library names', () => {
  it('a relay that cannot reach the server is a network failure, which may have created the task', async () => {
    installFakeShell({
      suno_http_request: ({ url }) => {
        if (new URL(url).pathname.endsWith('/suno/credits'))
          return { status: 200, body: JSON.stringify({ code: 200, data: { credits: 5 } }) }
        throw '请求失败：Could not connect to server'
      },
      report_client_error: () => null,
    })
    vi.stubGlobal('fetch', vi.fn())
    const { wrapper } = await openTool('generate')
    await wrapper.find('[data-testid="prompt"]').setValue('夜晚的城市')
    await press(wrapper, '开始生成')
    const [entry] = JSON.parse(localStorage.getItem('suno_history'))
    expect(entry.status).toBe('失败')
    expect(entry.errorDetail.title).toBe('网络连接失败')
    expect(entry.errorDetail.reason).toContain('任务可能已在后台创建')
    expect(entry.errorDetail.raw).toContain('Could not connect to server')
    // never sent again by the web view's own fetch (which only reports the failure)
    for (const [url] of globalThis.fetch.mock.calls) expect(String(url)).toContain('client-error')
  })

  const history = [
    {
      id: 'f1',
      label: '生成音乐',
      taskId: '请求异常，待核对 Suno 任务',
      status: '失败',
      startedAt: Date.now(),
      tracks: [],
    },
    {
      id: 'ok',
      label: '生成音乐',
      taskId: TASK,
      status: '已完成',
      startedAt: Date.now(),
      tracks: [{ id: UUID, title: 'Song', downloadUrl: 'https://a/gone.mp3', streamUrl: '' }],
    },
  ]

  it('the export tools refuse to fill from an entry without a task ID', async () => {
    shellFor()
    localStorage.setItem(
      'suno_history',
      JSON.stringify([{ ...history[0], tracks: [{ id: 'x', title: 'T', lyricsText: 'la' }] }]),
    )
    const { wrapper } = await openTool('wav')
    await wrapper.find('[data-testid="track-row"]').trigger('click')
    await press(wrapper, '从选中曲目填充参数')
    const entries = JSON.parse(localStorage.getItem('suno_history'))
    expect(entries.find((e) => e.taskId === '填充失败').errorDetail.raw).toBe('当前条目没有有效的 taskId')
  })

  it('a track that cannot be loaded says so', async () => {
    shellFor()
    localStorage.setItem('suno_history', JSON.stringify([history[1]]))
    const { wrapper } = await openTool('generate')
    const audio = () => wrapper.find('[data-testid="dock-audio"]').element
    await flush()
    const el = audio()
    Object.defineProperty(el, 'readyState', { value: 0, configurable: true })
    el.load = () => setTimeout(() => el.dispatchEvent(new Event('error')), 0)
    el.play = vi.fn(async () => {})
    await wrapper.find('[data-testid="play-track"]').trigger('click')
    await flush(10)
    const failed = JSON.parse(localStorage.getItem('suno_history')).find((e) => e.label === '播放')
    expect(failed.taskId).toBe('无法播放')
    expect(failed.errorDetail.raw).toBe('音频加载失败')
    expect(el.play).not.toHaveBeenCalled()
  })
})

describe('reference pictures', () => {
  it('a text file named .jpg is refused in its slot and never uploaded', async () => {
    const { shell } = shellFor({
      pick_image_file: () => '/pics/notes.jpg',
      suno_upload_audio_file: () => ({ download_url: 'https://files.example/u/x.jpg' }),
    })
    installLocalFiles({ '/pics/notes.jpg': new TextEncoder().encode('只是文字') })
    const { wrapper } = await openTool('generate')
    await press(wrapper, '上传参考图片')
    expect(wrapper.text()).toContain('所选文件不是可识别的图片，请换一张 JPG、PNG、WebP 或 GIF 图片')
    expect(shell.callsOf('suno_upload_audio_file')).toHaveLength(0)
    expect(byPlaceholder(wrapper, '参考图片 URL（每行一个）').element.value).toBe('')
  })
})
