import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import PackEditor from '../src/pages/studio/PackEditor.vue'
import { packFormFromRecord, tracklistJsonOf } from '../src/pages/studio/packs/packForm.js'
import { useAuthStore } from '../src/frame/stores/auth.js'
import { FakeMediaElement, installAudioFakes, removeAudioFakes } from './support/fakeAudio.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { installLocalFiles, PNG } from './support/pictureFiles.js'
import { pack } from './fixtures.js'
import { answerPageDialogs, clearPageDialogs } from './support/pageDialogs.js'

const CATEGORIES = [
  { id: 3, name: 'Loops' },
  { id: 4, name: 'Vocals' },
]

// A pack as get_pack and save_pack answer it.
function record(id, extra = {}) {
  return {
    id,
    title: `Pack ${id}`,
    status: 'draft',
    status_label: '草稿',
    review_note: '',
    category_id: 3,
    category_name: 'Loops',
    access_type: 'free',
    summary: '',
    tags: '',
    cover_image: '',
    link1_provider: 'baidu',
    link1_url: 'https://pan.example/1',
    link1_code: '',
    link2_provider: 'baidu',
    link2_url: '',
    link2_code: '',
    tracklist: null,
    updated_at: '2026-09-01 10:00:00',
    submitted_at: '',
    published_at: '',
    editable: true,
    can_submit: true,
    ...extra,
  }
}

const track = (artist, title) => ({ artist, title, version: '', bpm: '', genre: '无', duration: '' })

function folderResult(count, previewIndexes = []) {
  const tracks = Array.from({ length: count }, (_, i) => track(`A${i}`, `T${i}`))
  return {
    folder_path: '/music/set',
    tracks,
    preview_paths: Object.fromEntries(
      previewIndexes.map((i) => [String(i), `/music/set/_previews/T${i}.mp3`]),
    ),
    source_paths: tracks.map((_, i) => `/music/set/T${i}.wav`),
  }
}

let shell
let nextId
async function showEditor({ summary = null, handlers = {}, categories = CATEGORIES } = {}) {
  nextId = 40
  shell = installFakeShell({
    get_pack: ({ id }) => record(id),
    save_pack: ({ data }) => record(data.id === '0' ? nextId++ : Number(data.id), { title: data.title }),
    submit_pack: () => null,
    upload_preview: ({ packId, trackIndex }) => `http://srv/p/${packId}-${trackIndex}.mp3`,
    upload_cover: () => 'http://srv/c/1.png',
    pick_image_file: () => '/pics/cover.png',
    parse_tracks_from_archive: () => [track('X', 'Zip')],
    parse_tracks_from_folder: () => folderResult(3),
    read_file_base64: () => 'SUQz',
    ...handlers,
  })
  shell.handlers.generate_previews ??= ({ folderPath }) => {
    const results = Array.from({ length: 3 }, (_, index) => ({
      index,
      file_name: `T${index}.wav`,
      preview_path: `${folderPath}/_previews/T${index}.mp3`,
      success: true,
      error: null,
    }))
    results.forEach((r) => shell.emit('preview-done', r))
    return results
  }
  const pinia = createPinia()
  setActivePinia(pinia)
  Object.assign(useAuthStore(), { token: 'tok', username: 'mia', hydrated: true })
  const wrapper = mount(PackEditor, {
    props: { pack: summary, categories },
    global: { plugins: [pinia] },
    attachTo: document.body,
  })
  await flush()
  return wrapper
}

const q = (w, id) => w.find(`[data-testid="${id}"]`)
async function click(w, id) {
  await w.get(`[data-testid="${id}"]`).trigger('click')
  await flush()
}
const saves = () => shell.callsOf('save_pack').map((c) => c.args.data)
const rows = (w) => w.findAll('[data-testid="pack-track-row"]')

let alerts

beforeEach(() => {
  installAudioFakes()
  alerts = answerPageDialogs(() => true)
})

afterEach(() => {
  removeFakeShell()
  removeAudioFakes()
  clearPageDialogs()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('pack record to form', () => {
  it('maps the record, its defaults and the code names', () => {
    expect(
      packFormFromRecord(
        record(7, {
          access_type: '',
          link1_provider: '',
          link1_code: 'ab12',
          link2_provider: 'quark',
          link2_code: 'cd34',
          category_id: 0,
          tracklist: [{ artist: 'A', title: 'T' }],
        }),
      ),
    ).toEqual({
      id: '7',
      title: 'Pack 7',
      category_id: '0',
      access_type: 'free',
      summary: '',
      tags: '',
      cover_image: '',
      link1_provider: 'baidu',
      link1_url: 'https://pan.example/1',
      link1_extract_code: 'ab12',
      link2_provider: 'quark',
      link2_url: '',
      link2_extract_code: 'cd34',
      tracklist_json: '[{"artist":"A","title":"T"}]',
    })
  })

  it.each([
    [null, '[]'],
    [undefined, '[]'],
    [false, '[]'],
    [0, '[]'],
    ['', '[]'],
    [[], '[]'],
    ['abc', '"abc"'],
    [{ b: 1, a: 2 }, '{"b":1,"a":2}'],
    [[{ artist: 'A', preview_url: 'u', title: 'T' }], '[{"artist":"A","preview_url":"u","title":"T"}]'],
  ])('stores the track list %j as %s', (value, text) => {
    expect(tracklistJsonOf(value)).toBe(text)
  })
})

describe('PackEditor opening', () => {
  it('opens a new pack empty, with both save buttons', async () => {
    const w = await showEditor()
    expect(q(w, 'pack-editor-title').text()).toBe('新建资源包')
    expect(q(w, 'pack-save-draft').text()).toBe('存为草稿')
    expect(q(w, 'pack-save-submit').text()).toBe('保存并提交审核')
    expect(q(w, 'pack-editor-id').text()).toBe('')
    expect(q(w, 'pack-tracks-empty').element.textContent).toBe(
      ' 暂无曲目，请点击"从压缩包解析"或"从文件夹解析" ',
    )
    expect(shell.callsOf('get_pack')).toHaveLength(0)
    expect(q(w, 'pack-access-free').element.checked).toBe(true)
  })

  it('loads an existing pack into the form, with its note, status and tracks', async () => {
    const w = await showEditor({
      summary: pack(7, 'rejected'),
      handlers: {
        get_pack: () =>
          record(7, {
            status_label: '已驳回',
            review_note: '封面不清晰',
            access_type: 'vip',
            category_id: 4,
            link1_provider: '',
            link1_code: 'ab12',
            tracklist: [{ artist: 'A', bpm: '', title: 'T' }],
          }),
      },
    })
    expect(shell.callsOf('get_pack')[0].args).toEqual({ token: 'tok', id: 7 })
    expect(q(w, 'pack-editor-title').text()).toBe('编辑资源包')
    expect(q(w, 'pack-editor-review-note').text()).toBe('审核意见：封面不清晰')
    expect(q(w, 'pack-editor-id').text()).toBe('ID: 7 · 已驳回')
    expect(q(w, 'pack-form-title').element.value).toBe('Pack 7')
    expect(q(w, 'pack-category').element.value).toBe('4')
    expect(q(w, 'pack-access-vip').element.checked).toBe(true)
    expect(q(w, 'pack-link1-provider').element.value).toBe('baidu')
    expect(q(w, 'pack-link1-code').element.value).toBe('ab12')
    expect(rows(w)).toHaveLength(1)
    expect(q(w, 'pack-track-count').text()).toBe('共 1 首')
    const cells = rows(w)[0]
      .findAll('td')
      .map((c) => c.text())
    expect(cells.slice(0, 6)).toEqual(['1', 'A', 'T', '—', '—', '无'])
  })

  it('keeps a track list that is not a list as text and shows no rows', async () => {
    const w = await showEditor({
      summary: pack(7, 'draft'),
      handlers: { get_pack: () => record(7, { tracklist: { note: 'x' } }) },
    })
    expect(rows(w)).toHaveLength(0)
    await click(w, 'pack-save-draft')
    expect(saves()[0].tracklist_json).toBe('{"note":"x"}')
  })

  it('opens a pack that may not be changed read-only', async () => {
    const w = await showEditor({
      summary: pack(8, 'published'),
      handlers: {
        get_pack: () =>
          record(8, { editable: false, cover_image: 'http://srv/c.png', tracklist: [track('A', 'T')] }),
      },
    })
    for (const input of w.findAll('input, select, textarea'))
      expect(input.element.disabled || input.element.closest('fieldset:disabled') !== null).toBe(true)
    for (const id of [
      'pack-cover-upload',
      'pack-read-archive',
      'pack-read-folder',
      'pack-generate',
      'pack-upload-clips',
      'pack-save-draft',
      'pack-save-submit',
    ]) {
      expect(q(w, id).exists()).toBe(false)
    }
    expect(q(w, 'pack-editor-cancel').text()).toBe('取消')
  })

  it('offers no hand-in for a pack that may not be submitted', async () => {
    const w = await showEditor({
      summary: pack(9, 'pending_review'),
      handlers: { get_pack: () => record(9, { can_submit: false }) },
    })
    expect(q(w, 'pack-save-draft').exists()).toBe(true)
    expect(q(w, 'pack-save-submit').exists()).toBe(false)
  })

  it('loads the details again on 重试 after a failed load', async () => {
    let fail = true
    const w = await showEditor({
      summary: pack(5, 'draft'),
      handlers: {
        get_pack: () => {
          if (fail) throw '请求超时'
          return record(5, { title: 'Loaded', tracklist: [track('A', 'T')] })
        },
      },
    })
    expect(q(w, 'pack-editor-banner').text()).toBe('加载详情失败：请求超时')
    fail = false
    await click(w, 'pack-editor-retry')
    expect(q(w, 'pack-editor-banner').exists()).toBe(false)
    expect(q(w, 'pack-form-title').element.value).toBe('Loaded')
    expect(q(w, 'pack-save-submit').exists()).toBe(true)
  })

  it('shows a failed load over the empty form, which then saves as a new pack', async () => {
    const w = await showEditor({
      summary: pack(5, 'draft'),
      handlers: {
        get_pack: () => {
          throw '资源包不存在'
        },
      },
    })
    expect(q(w, 'pack-editor-banner').text()).toBe('加载详情失败：资源包不存在')
    expect(q(w, 'pack-save-submit').exists()).toBe(false)
    await q(w, 'pack-form-title').setValue('Fresh')
    await q(w, 'pack-category').setValue('3')
    await q(w, 'pack-link1-url').setValue('https://pan.example/x')
    await click(w, 'pack-save-draft')
    expect(saves()[0].id).toBe('0')
    expect(w.emitted('saved')[0][0].id).toBe(40)
  })

  it('emits close from the cross and from "取消"', async () => {
    const w = await showEditor()
    await click(w, 'pack-editor-close')
    await click(w, 'pack-editor-cancel')
    expect(w.emitted('close')).toHaveLength(2)
  })
})

describe('PackEditor saving', () => {
  async function filledNewPack(handlers) {
    const w = await showEditor({ handlers })
    await q(w, 'pack-form-title').setValue('  My pack  ')
    await q(w, 'pack-category').setValue('3')
    await q(w, 'pack-link1-url').setValue('https://pan.example/1')
    return w
  }

  it.each([
    [{ title: '   ' }, '请填写资源包标题'],
    [{ category: '0' }, '请选择分类'],
    [{ link: '  ' }, '请填写下载链接 1'],
  ])('refuses %j with "%s"', async (change, text) => {
    const w = await filledNewPack()
    if (change.title !== undefined) await q(w, 'pack-form-title').setValue(change.title)
    if (change.category !== undefined) q(w, 'pack-category').element.value = change.category
    if (change.category !== undefined) await q(w, 'pack-category').trigger('change')
    if (change.link !== undefined) await q(w, 'pack-link1-url').setValue(change.link)
    await click(w, 'pack-save-submit')
    expect(q(w, 'pack-editor-banner').text()).toBe(text)
    expect(saves()).toHaveLength(0)
  })

  it('saves the form as typed, all members text, and hands the record to the list', async () => {
    const w = await filledNewPack()
    await q(w, 'pack-access-vip').setValue(true)
    await q(w, 'pack-link2-provider').setValue('lanzou')
    await click(w, 'pack-save-draft')
    expect(saves()).toEqual([
      {
        id: '0',
        title: '  My pack  ',
        category_id: '3',
        access_type: 'vip',
        summary: '',
        tags: '',
        cover_image: '',
        link1_provider: 'baidu',
        link1_url: 'https://pan.example/1',
        link1_extract_code: '',
        link2_provider: 'lanzou',
        link2_url: '',
        link2_extract_code: '',
        tracklist_json: '[]',
      },
    ])
    expect(shell.callsOf('save_pack')[0].args.token).toBe('tok')
    expect(w.emitted('saved')).toEqual([[record(40, { title: '  My pack  ' })]])
    expect(shell.callsOf('upload_preview')).toHaveLength(0)
  })

  it('keeps the editor open with the reason when the save fails', async () => {
    const w = await filledNewPack({
      save_pack: () => {
        throw '分类不存在'
      },
    })
    await click(w, 'pack-save-draft')
    expect(q(w, 'pack-editor-banner').text()).toBe('保存失败：分类不存在')
    await click(w, 'pack-save-submit')
    expect(q(w, 'pack-editor-banner').text()).toBe('提交失败：分类不存在')
    expect(w.emitted('saved')).toBeUndefined()
    expect(q(w, 'pack-save-draft').text()).toBe('存为草稿')
  })

  it('uploads the clips of a new pack under its new id, then saves the list with their addresses', async () => {
    const w = await filledNewPack({ parse_tracks_from_folder: () => folderResult(3, [0, 2]) })
    await click(w, 'pack-read-folder')
    expect(q(w, 'pack-upload-clips').exists()).toBe(false)
    await click(w, 'pack-save-draft')
    expect(shell.callsOf('upload_preview').map((c) => c.args)).toEqual([
      { token: 'tok', filePath: '/music/set/_previews/T0.mp3', packId: 40, trackIndex: 0 },
      { token: 'tok', filePath: '/music/set/_previews/T2.mp3', packId: 40, trackIndex: 2 },
    ])
    expect(saves()).toHaveLength(2)
    expect(saves()[1].id).toBe('40')
    expect(JSON.parse(saves()[1].tracklist_json)).toEqual([
      { ...track('A0', 'T0'), preview_url: 'http://srv/p/40-0.mp3' },
      track('A1', 'T1'),
      { ...track('A2', 'T2'), preview_url: 'http://srv/p/40-2.mp3' },
    ])
    expect(w.emitted('saved')).toHaveLength(1)
  })

  it('tells each failed clip upload after a save, and still closes once the uploads are done', async () => {
    const w = await filledNewPack({
      parse_tracks_from_folder: () => folderResult(2, [0, 1]),
      upload_preview: ({ trackIndex }) => {
        if (trackIndex === 1) throw '上传失败'
        return 'http://srv/p/ok.mp3'
      },
    })
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    await click(w, 'pack-read-folder')
    await click(w, 'pack-save-draft')
    expect(alerts).toHaveBeenCalledWith('alert', '上传失败 [1]: 上传失败')
    expect(errors).toHaveBeenCalledWith('preview upload failed [1]', '上传失败')
    expect(q(w, 'pack-editor-banner').text()).toBe('试听上传失败 [1]：上传失败')
    expect(q(w, 'pack-upload-message').text()).toBe('上传失败：[1] 上传失败')
    expect(rows(w).map((r) => r.attributes('data-upload'))).toEqual(['ok', 'err'])
    expect(saves()).toHaveLength(2)
    expect(w.emitted('saved')).toHaveLength(1)
  })

  it('saves, hands in, and keeps the new id when only the hand-in fails', async () => {
    let refuse = true
    const w = await filledNewPack({
      submit_pack: () => {
        if (refuse) throw '请先完善标题、分类和下载链接'
        return null
      },
    })
    await click(w, 'pack-save-submit')
    expect(q(w, 'pack-editor-banner').text()).toBe('提交失败：请先完善标题、分类和下载链接')
    expect(w.emitted('saved')).toBeUndefined()
    refuse = false
    await click(w, 'pack-save-submit')
    expect(saves().map((d) => d.id)).toEqual(['0', '40'])
    expect(shell.callsOf('submit_pack').map((c) => c.args)).toEqual([
      { token: 'tok', id: 40 },
      { token: 'tok', id: 40 },
    ])
    expect(w.emitted('saved')).toHaveLength(1)
  })

  it('shows the running save on its button and locks both', async () => {
    let finish
    const w = await filledNewPack({ save_pack: () => new Promise((r) => (finish = r)) })
    await click(w, 'pack-save-submit')
    expect(q(w, 'pack-save-submit').text()).toBe('提交中…')
    expect(q(w, 'pack-save-draft').attributes('disabled')).toBeDefined()
    finish(record(41))
    await flush()
    expect(w.emitted('saved')).toHaveLength(1)
  })
})

describe('PackEditor cover and track lists', () => {
  it('uploads a cover and shows it; a cancelled choice says nothing; a failure is shown', async () => {
    installLocalFiles({ '/pics/cover.png': PNG, '/pics/big.png': PNG })
    const w = await showEditor()
    await click(w, 'pack-cover-upload')
    expect(shell.callsOf('upload_cover')[0].args).toEqual({ token: 'tok', filePath: '/pics/cover.png' })
    expect(q(w, 'pack-cover-image').attributes('src')).toBe('http://srv/c/1.png')
    expect(q(w, 'pack-cover-url').text()).toBe('http://srv/c/1.png')
    shell.handlers.pick_image_file = () => null
    await click(w, 'pack-cover-upload')
    expect(shell.callsOf('upload_cover')).toHaveLength(1)
    expect(q(w, 'pack-cover-error').exists()).toBe(false)
    shell.handlers.pick_image_file = () => '/pics/big.png'
    shell.handlers.upload_cover = () => {
      throw 'cover upload failed'
    }
    await click(w, 'pack-cover-upload')
    expect(q(w, 'pack-cover-error').text()).toBe('上传失败：cover upload failed')
  })

  it('refuses a text file named .jpg before anything is uploaded', async () => {
    installLocalFiles({ '/pics/notes.jpg': new TextEncoder().encode('这不是图片，只是文字') })
    const w = await showEditor({ handlers: { pick_image_file: () => '/pics/notes.jpg' } })
    await click(w, 'pack-cover-upload')
    expect(q(w, 'pack-cover-error').text()).toBe(
      '所选文件不是可识别的图片，请换一张 JPG、PNG、WebP 或 GIF 图片',
    )
    expect(shell.callsOf('upload_cover')).toHaveLength(0)
    expect(q(w, 'pack-cover-image').exists()).toBe(false)
  })

  it.each([
    ['pack-read-archive', 'parse_tracks_from_archive', '未选择文件'],
    ['pack-read-folder', 'parse_tracks_from_folder', '未选择文件夹'],
  ])('%s shows a cancelled dialog as a failed read', async (button, command, text) => {
    const w = await showEditor({
      handlers: {
        [command]: () => {
          throw text
        },
      },
    })
    await click(w, button)
    expect(q(w, 'pack-track-error').text()).toBe(`解析失败：${text}`)
  })

  it('reads an archive into the list and the saved text, without clips', async () => {
    const w = await showEditor()
    await click(w, 'pack-read-archive')
    expect(rows(w)).toHaveLength(1)
    expect(q(w, 'pack-generate').exists()).toBe(false)
    expect(q(w, 'pack-clip-range').exists()).toBe(false)
  })

  it('offers the batch upload for a saved pack whose folder has clips', async () => {
    const w = await showEditor({
      summary: pack(7, 'draft'),
      handlers: { parse_tracks_from_folder: () => folderResult(3, [1]) },
    })
    await click(w, 'pack-read-folder')
    expect(rows(w).map((r) => r.attributes('data-clip'))).toEqual(['', 'ok', ''])
    expect(q(w, 'pack-upload-clips').text()).toBe('批量上传试听')
  })
})

describe('PackEditor clips', () => {
  async function folderRead(handlers) {
    const w = await showEditor({ summary: pack(7, 'draft'), handlers })
    await click(w, 'pack-read-folder')
    return w
  }

  it('cuts clips with the range as typed and no output folder', async () => {
    const w = await folderRead()
    expect(q(w, 'pack-clip-range').text().replace(/\s+/g, '')).toBe('截取片段：从第秒开始，时长秒')
    await click(w, 'pack-generate')
    expect(shell.callsOf('generate_previews')[0].args).toEqual({
      folderPath: '/music/set',
      startSec: 30,
      durationSec: 30,
      outputDir: null,
    })
    expect(rows(w).map((r) => r.attributes('data-clip'))).toEqual(['ok', 'ok', 'ok'])
    expect(q(w, 'pack-generation-message').exists()).toBe(false)
  })

  it('counts failed clips of a run and shows their crosses', async () => {
    const w = await folderRead({
      parse_tracks_from_folder: () => folderResult(10),
      generate_previews: () => {
        const results = Array.from({ length: 10 }, (_, index) => ({
          index,
          file_name: `T${index}.wav`,
          preview_path: [3, 7].includes(index) ? '' : `/p/T${index}.mp3`,
          success: ![3, 7].includes(index),
          error: [3, 7].includes(index) ? 'Invalid data found when processing input' : null,
        }))
        results.forEach((r) => shell.emit('preview-done', r))
        return results
      },
    })
    await click(w, 'pack-generate')
    expect(q(w, 'pack-generation-message').text()).toBe('2 首生成失败')
    expect(w.findAll('[data-testid="clip-failed"]')).toHaveLength(2)
    expect(w.findAll('[data-testid="clip-failed"]')[0].attributes('title')).toBe('生成失败')
  })

  it('passes a fractional start on unchanged and shows the refusal as a failed run', async () => {
    const refusal =
      'invalid args `startSec` for command `generate_previews`: invalid type: floating point `12.5`, expected u32'
    const w = await folderRead({
      generate_previews: () => {
        throw refusal
      },
    })
    await q(w, 'pack-clip-start').setValue(12.5)
    await click(w, 'pack-generate')
    expect(shell.callsOf('generate_previews')[0].args.startSec).toBe(12.5)
    expect(q(w, 'pack-generation-message').text()).toBe(`批量生成失败：${refusal}`)
    expect(rows(w).map((r) => r.attributes('data-clip'))).toEqual(['err', 'err', 'err'])
  })

  it('shows the running generation on its button and locks the readings', async () => {
    let finish
    const w = await folderRead({ generate_previews: () => new Promise((r) => (finish = r)) })
    await click(w, 'pack-generate')
    shell.emit('preview-done', {
      index: 0,
      file_name: 'T0.wav',
      preview_path: '/p/T0.mp3',
      success: true,
      error: null,
    })
    await flush()
    expect(q(w, 'pack-generate').text()).toBe('生成中 1/3…')
    expect(q(w, 'pack-read-folder').attributes('disabled')).toBeDefined()
    finish([])
    await flush()
    expect(shell.listenerCount('preview-done')).toBe(0)
  })

  it('uploads every clip of a saved pack and counts the failures, without saving', async () => {
    const w = await folderRead({
      parse_tracks_from_folder: () => folderResult(3, [0, 1, 2]),
      upload_preview: ({ trackIndex }) => {
        if (trackIndex === 1) throw 'HTTP 500'
        return `http://srv/p/7-${trackIndex}.mp3`
      },
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await click(w, 'pack-upload-clips')
    expect(shell.callsOf('upload_preview').map((c) => c.args.trackIndex)).toEqual([0, 1, 2])
    expect(rows(w).map((r) => r.attributes('data-upload'))).toEqual(['ok', 'err', 'ok'])
    expect(q(w, 'pack-upload-message').text()).toBe('上传失败：1 首上传失败，可重试')
    expect(alerts).not.toHaveBeenCalled()
    expect(q(w, 'pack-editor-banner').exists()).toBe(false)
    expect(saves()).toHaveLength(0)
    // The next save carries the addresses.
    await click(w, 'pack-save-draft')
    const saved = JSON.parse(saves()[0].tracklist_json)
    expect(saved.map((t) => t.preview_url)).toEqual([
      'http://srv/p/7-0.mp3',
      undefined,
      'http://srv/p/7-2.mp3',
    ])
    // Only the clip that failed goes up again after that save.
    expect(shell.callsOf('upload_preview').map((c) => c.args.trackIndex)).toEqual([0, 1, 2, 1])
  })

  it('plays a clip, switches to another and stops the playing one on a second press', async () => {
    const w = await folderRead({ parse_tracks_from_folder: () => folderResult(2, [0, 1]) })
    const play = (i) => rows(w)[i].get('[data-testid="clip-play"]').trigger('click').then(flush)
    await play(0)
    expect(FakeMediaElement.instances[0].src).toBe('data:audio/mpeg;base64,SUQz')
    expect(rows(w)[0].get('[data-testid="clip-play"]').attributes('title')).toBe('停止')
    await play(1)
    expect(FakeMediaElement.instances[0].paused).toBe(true)
    expect(rows(w)[1].get('[data-testid="clip-play"]').attributes('title')).toBe('停止')
    await play(1)
    expect(FakeMediaElement.instances[1].paused).toBe(true)
    expect(rows(w)[1].get('[data-testid="clip-play"]').attributes('title')).toBe('播放')
  })

  it('stops playing and following events when it closes', async () => {
    const w = await folderRead({
      generate_previews: () => new Promise(() => {}),
      parse_tracks_from_folder: () => folderResult(2, [0]),
    })
    await rows(w)[0].get('[data-testid="clip-play"]').trigger('click')
    await flush()
    await click(w, 'pack-generate')
    expect(shell.listenerCount('preview-done')).toBe(1)
    w.unmount()
    expect(shell.listenerCount('preview-done')).toBe(0)
    expect(FakeMediaElement.instances[0].paused).toBe(true)
  })
})

describe('Escape', () => {
  const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))

  it('closes an editor without edits at once', async () => {
    const asked = answerPageDialogs(() => true)
    const w = await showEditor({ summary: pack(7, 'draft') })
    escape()
    await flush()
    expect(w.emitted('close')).toHaveLength(1)
    expect(asked).not.toHaveBeenCalled()
  })

  it('asks before typed edits are thrown away, and keeps them when the user goes on editing', async () => {
    const answers = [false, true]
    const asked = answerPageDialogs(() => answers.shift())
    const w = await showEditor()
    await q(w, 'pack-form-title').setValue('夏夜合集')
    escape()
    await flush()
    expect(asked).toHaveBeenCalledWith('confirm', '资源包的修改还没有保存，确定放弃修改并关闭吗？')
    expect(w.emitted('close')).toBeUndefined()
    expect(q(w, 'pack-form-title').element.value).toBe('夏夜合集')
    escape()
    await flush()
    expect(w.emitted('close')).toHaveLength(1)
  })

  it('counts a loaded pack as unedited until a field changes', async () => {
    const asked = answerPageDialogs(() => false)
    const w = await showEditor({ summary: pack(7, 'draft') })
    await q(w, 'pack-summary').setValue('新的简介')
    escape()
    await flush()
    expect(asked).toHaveBeenCalledTimes(1)
    expect(w.emitted('close')).toBeUndefined()
  })
})
