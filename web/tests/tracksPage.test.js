import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import TracksPage from '../src/pages/studio/TracksPage.vue'
import WaveformClipPicker from '../src/pages/studio/tracks/WaveformClipPicker.vue'
import { FakeMediaElement, installAudioFakes, removeAudioFakes } from './support/fakeAudio.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { answerPageDialogs, clearPageDialogs } from './support/pageDialogs.js'

const track = (artist, title, extra = {}) => ({
  artist,
  title,
  version: '',
  bpm: '',
  genre: '无',
  duration: '',
  ...extra,
})

const FOLDER = {
  folder_path: '/music/set',
  tracks: [track('A', 'One'), track('', 'Two', { bpm: '128' }), track('C', '')],
  preview_paths: {},
  source_paths: ['/music/set/A - One.mp3', '/music/set/Two 128bpm.wav', '/music/set/sub/C.flac'],
}

const ARCHIVE = [track('X', 'Zip One'), track('Y', 'Zip Two')]

// A clip run that reports each file as the native side does: one event per
// file, then the whole list. `failAt` names the indexes whose clip fails.
function clipRun(shell, { failAt = [], outDir = '/music/set/_previews' } = {}) {
  return (args) => {
    const results = FOLDER.source_paths.map((p, index) => {
      const ok = !failAt.includes(index)
      const name = p.split('/').pop()
      return {
        index,
        file_name: name,
        preview_path: ok ? `${args.outputDir ?? outDir}/${name.replace(/\.[^.]+$/, '')}.mp3` : '',
        success: ok,
        error: ok ? null : 'ffmpeg failed',
      }
    })
    for (const r of results) shell.emit('preview-done', r)
    return results
  }
}

let shell
async function showTracks(handlers = {}) {
  shell = installFakeShell({
    parse_tracks_from_folder: () => structuredClone(FOLDER),
    parse_tracks_from_archive: () => structuredClone(ARCHIVE),
    delete_clip_files: (args) => args.files.length,
    pick_directory: () => '/chosen/clips',
    open_path: () => null,
    read_file_base64: () => 'SUQz',
    ...handlers,
  })
  shell.handlers.generate_previews ??= clipRun(shell)
  const page = await mountPage(TracksPage, { path: '/studio/tracks' })
  await flush()
  return page.wrapper
}

const q = (w, id) => w.find(`[data-testid="${id}"]`)
const rows = (w) => w.findAll('[data-testid="track-row"]')
const clipStates = (w) => rows(w).map((r) => r.attributes('data-clip'))
async function click(w, id) {
  await w.get(`[data-testid="${id}"]`).trigger('click')
  await flush()
}

beforeEach(() => {
  installAudioFakes({ '/music/set/A - One.mp3': 187.4, '/music/set/Two 128bpm.wav': 95 })
  localStorage.clear()
})

afterEach(() => {
  removeFakeShell()
  removeAudioFakes()
  clearPageDialogs()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('TracksPage reading a list', () => {
  it('starts empty with the hint texts', async () => {
    const w = await showTracks()
    expect(q(w, 'tracks-empty').text()).toContain('点击上方按钮从压缩包或文件夹解析曲目')
    expect(q(w, 'tracks-empty').text()).toContain(
      '支持 MP3 / WAV / FLAC / AAC / AIFF / M4A 等格式 · 剪辑结果仅存本地',
    )
    expect(q(w, 'tracks-cut').exists()).toBe(false)
  })

  it('shows an archive list with the note, and refuses to cut it', async () => {
    const w = await showTracks()
    await click(w, 'tracks-parse-archive')
    expect(rows(w)).toHaveLength(2)
    expect(q(w, 'track-count').text()).toBe('共 2 首')
    expect(q(w, 'tracks-archive-note').text()).toBe('当前为压缩包解析结果，请从文件夹解析后再进行本地剪辑')
    const cut = q(w, 'tracks-cut')
    expect(cut.attributes('disabled')).toBeDefined()
    expect(cut.attributes('title')).toBe('请从文件夹解析后再剪辑')
    expect(q(w, 'tracks-reference').exists()).toBe(false)
    expect(q(w, 'waveform-picker').exists()).toBe(false)
    expect(q(w, 'tracks-outdir').text()).toBe('未指定时将写入源文件夹/_previews')
  })

  it('shows a failed or cancelled read and keeps the list it had', async () => {
    const w = await showTracks()
    await click(w, 'tracks-parse-archive')
    shell.handlers.parse_tracks_from_folder = () => {
      throw '未选择文件夹'
    }
    await click(w, 'tracks-parse-folder')
    expect(q(w, 'tracks-parse-error').text()).toBe('解析失败：未选择文件夹')
    expect(rows(w)).toHaveLength(2)
    expect(q(w, 'tracks-parse-folder').text()).toBe('从文件夹解析')
  })

  it('reads a folder: clips cut earlier play at once, the waveform shows the first source', async () => {
    const w = await showTracks({
      parse_tracks_from_folder: () => ({
        ...structuredClone(FOLDER),
        preview_paths: { 1: '/music/set/_previews/Two 128bpm.mp3' },
      }),
    })
    await click(w, 'tracks-parse-folder')
    expect(clipStates(w)).toEqual(['', 'ok', ''])
    expect(rows(w)[1].find('[data-testid="clip-play"]').exists()).toBe(true)
    expect(rows(w)[0].get('[data-testid="clip-none"]').text()).toBe('—')
    expect(q(w, 'tracks-outdir').text()).toBe('/music/set/_previews')
    expect(q(w, 'tracks-archive-note').exists()).toBe(false)
    const options = q(w, 'tracks-reference')
      .findAll('option')
      .map((o) => o.text())
    expect(options).toEqual(['1. A - One', '2. Two', '3. C - 未命名'])
    // The decoded length fills an empty duration of the reference track.
    expect(q(w, 'waveform-label').text()).toBe('参考：A - One')
    expect(rows(w)[0].get('[data-testid="track-duration"]').text()).toBe('3:07')
    await q(w, 'tracks-reference').setValue('1')
    await flush()
    expect(rows(w)[1].get('[data-testid="track-duration"]').text()).toBe('1:35')
  })

  it('binds the clip window both ways between the fields and the waveform', async () => {
    const w = await showTracks()
    await click(w, 'tracks-parse-folder')
    const picker = w.findComponent(WaveformClipPicker)
    await q(w, 'tracks-start').setValue(12)
    expect(picker.props('startSec')).toBe(12)
    picker.vm.$emit('update:startSec', 42.5)
    picker.vm.$emit('update:durationSec', 8)
    await flush()
    expect(q(w, 'tracks-start').element.value).toBe('42.5')
    expect(q(w, 'tracks-duration').element.value).toBe('8')
  })

  it('leaves a duration that is already known', async () => {
    const w = await showTracks({
      parse_tracks_from_folder: () => {
        const r = structuredClone(FOLDER)
        r.tracks[0].duration = '9:99'
        return r
      },
    })
    await click(w, 'tracks-parse-folder')
    expect(rows(w)[0].get('[data-testid="track-duration"]').text()).toBe('9:99')
  })

  it('has no reference choice with a single source file', async () => {
    const w = await showTracks({
      parse_tracks_from_folder: () => ({
        folder_path: '/m',
        tracks: [track('A', 'One')],
        preview_paths: {},
        source_paths: ['/m/a.mp3'],
      }),
    })
    await click(w, 'tracks-parse-folder')
    expect(q(w, 'tracks-reference').exists()).toBe(false)
  })
})

describe('TracksPage cutting clips', () => {
  async function folderRead(handlers) {
    const w = await showTracks(handlers)
    await click(w, 'tracks-parse-folder')
    return w
  }

  it.each([
    [12.6, 3, 13, 5],
    [30, 0, 30, 30],
    [-2, 44.4, 0, 44],
  ])('start %j and duration %j are sent as %j and %j', async (start, duration, sentStart, sentDuration) => {
    const w = await folderRead()
    await q(w, 'tracks-start').setValue(start)
    await q(w, 'tracks-duration').setValue(duration)
    await click(w, 'tracks-cut')
    expect(shell.callsOf('generate_previews')[0].args).toEqual({
      folderPath: '/music/set',
      startSec: sentStart,
      durationSec: sentDuration,
      outputDir: null,
    })
  })

  it('counts finished clips on the button while the events come in, then turns the rows green', async () => {
    let finish
    const w = await folderRead({
      generate_previews: () => new Promise((resolve) => (finish = resolve)),
    })
    await click(w, 'tracks-cut')
    expect(clipStates(w)).toEqual(['pending', 'pending', 'pending'])
    expect(q(w, 'tracks-cut').text()).toBe('剪辑中 0/3…')
    expect(q(w, 'tracks-parse-folder').attributes('disabled')).toBeDefined()
    const results = clipRun(shell)({ outputDir: null })
    expect(shell.listenerCount('preview-done')).toBe(1)
    finish(results)
    await flush()
    expect(clipStates(w)).toEqual(['ok', 'ok', 'ok'])
    expect(q(w, 'tracks-message').text()).toBe('已全部剪辑到本地：/music/set/_previews')
    expect(q(w, 'tracks-message').attributes('data-good')).toBe('true')
    expect(shell.listenerCount('preview-done')).toBe(0)
    await click(w, 'tracks-open-outdir')
    expect(shell.callsOf('open_path')[0].args).toEqual({ path: '/music/set/_previews' })
  })

  it('updates each row as its event arrives', async () => {
    let finish
    const w = await folderRead({ generate_previews: () => new Promise((resolve) => (finish = resolve)) })
    await click(w, 'tracks-cut')
    shell.emit('preview-done', {
      index: 1,
      file_name: 'b',
      preview_path: '/p/b.mp3',
      success: true,
      error: null,
    })
    shell.emit('preview-done', { index: 0, file_name: 'a', preview_path: '', success: false, error: 'x' })
    await flush()
    expect(clipStates(w)).toEqual(['err', 'ok', 'pending'])
    expect(q(w, 'tracks-cut').text()).toBe('剪辑中 2/3…')
    finish([])
    await flush()
  })

  it('writes to the chosen folder and names it in an orange message when some clips fail', async () => {
    localStorage.setItem('korval_tracks_clip_outdir', '  /chosen/out ')
    const w = await folderRead()
    shell.handlers.generate_previews = clipRun(shell, { failAt: [0, 2] })
    expect(q(w, 'tracks-outdir').text()).toBe('/chosen/out')
    await click(w, 'tracks-cut')
    expect(shell.callsOf('generate_previews')[0].args.outputDir).toBe('/chosen/out')
    expect(clipStates(w)).toEqual(['err', 'ok', 'err'])
    expect(rows(w)[0].get('[data-testid="clip-failed"]').attributes('title')).toBe('生成失败')
    expect(q(w, 'tracks-message').text()).toBe('1 首已写入本地，2 首失败 · 输出：/chosen/out')
    expect(q(w, 'tracks-message').attributes('data-good')).toBe('false')
  })

  it('marks every track failed when the run fails as a whole', async () => {
    const w = await folderRead({
      generate_previews: () => {
        throw 'ffmpeg 未找到：/opt/korval/ffmpeg'
      },
    })
    await click(w, 'tracks-cut')
    expect(clipStates(w)).toEqual(['err', 'err', 'err'])
    expect(q(w, 'tracks-message').text()).toBe(
      '批量剪辑失败：ffmpeg 未找到：/opt/korval/ffmpeg（请检查设置页 ffmpeg）',
    )
    expect(q(w, 'tracks-open-outdir').exists()).toBe(false)
    expect(q(w, 'tracks-cut').text()).toBe('批量剪辑到本地')
  })

  it('stores a chosen output folder and tells a failed choice', async () => {
    const w = await folderRead()
    await click(w, 'tracks-pick-outdir')
    expect(shell.callsOf('pick_directory')[0].args).toEqual({ title: '选择剪辑输出目录' })
    expect(localStorage.getItem('korval_tracks_clip_outdir')).toBe('/chosen/clips')
    expect(q(w, 'tracks-outdir').text()).toBe('/chosen/clips')
    shell.handlers.pick_directory = () => null
    await click(w, 'tracks-pick-outdir')
    expect(localStorage.getItem('korval_tracks_clip_outdir')).toBe('/chosen/clips')
    shell.handlers.pick_directory = () => {
      throw 'no dialog'
    }
    await click(w, 'tracks-pick-outdir')
    expect(q(w, 'tracks-message').text()).toBe('选择目录失败：no dialog')
  })

  it('plays one clip at a time from a data address and stops on a second press', async () => {
    const w = await folderRead()
    await click(w, 'tracks-cut')
    await rows(w)[0].get('[data-testid="clip-play"]').trigger('click')
    await flush()
    expect(shell.callsOf('read_file_base64')[0].args).toEqual({
      filePath: '/music/set/_previews/A - One.mp3',
    })
    const first = FakeMediaElement.instances.at(-1)
    expect(first.src).toBe('data:audio/mpeg;base64,SUQz')
    expect(rows(w)[0].get('[data-testid="clip-play"]').attributes('data-playing')).toBe('true')
    await rows(w)[1].get('[data-testid="clip-play"]').trigger('click')
    await flush()
    expect(first.paused).toBe(true)
    expect(rows(w)[0].get('[data-testid="clip-play"]').attributes('data-playing')).toBe('false')
    expect(rows(w)[1].get('[data-testid="clip-play"]').attributes('data-playing')).toBe('true')
    FakeMediaElement.instances.at(-1).finish()
    await flush()
    expect(rows(w)[1].get('[data-testid="clip-play"]').attributes('data-playing')).toBe('false')
  })
})

describe('TracksPage export and clearing', () => {
  it('offers the edited list as tracklist.json', async () => {
    let blob
    URL.createObjectURL = vi.fn((b) => {
      blob = b
      return 'blob:korval/1'
    })
    URL.revokeObjectURL = vi.fn()
    const clicked = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function () {
      expect(this.download).toBe('tracklist.json')
      expect(this.getAttribute('href')).toBe('blob:korval/1')
    })
    const w = await showTracks()
    await click(w, 'tracks-parse-archive')
    await rows(w)[0].get('[data-testid="track-artist"]').setValue('Edited')
    await click(w, 'tracks-export')
    expect(clicked).toHaveBeenCalledTimes(1)
    expect(JSON.parse(await blob.text())).toEqual([
      { artist: 'Edited', title: 'Zip One', version: '', bpm: '', genre: '无', duration: '' },
      { artist: 'Y', title: 'Zip Two', version: '', bpm: '', genre: '无', duration: '' },
    ])
  })

  it('clears an archive list without asking when there is nothing to delete', async () => {
    const confirm = answerPageDialogs(() => true)
    const w = await showTracks()
    await click(w, 'tracks-parse-archive')
    await click(w, 'tracks-clear')
    expect(confirm).not.toHaveBeenCalled()
    expect(shell.callsOf('delete_clip_files')).toHaveLength(0)
    expect(q(w, 'tracks-empty').exists()).toBe(true)
  })

  it('asks and passes the stored folder when one is set', async () => {
    localStorage.setItem('korval_tracks_clip_outdir', '/chosen/out')
    const confirm = answerPageDialogs(() => true)
    const w = await showTracks({ delete_clip_files: () => 0 })
    await click(w, 'tracks-parse-archive')
    await click(w, 'tracks-clear')
    expect(confirm).toHaveBeenCalledWith(
      'confirm',
      '将清空页面，并删除输出目录中的剪辑文件：\n/chosen/out\n\n此操作不可恢复，是否继续？',
    )
    expect(shell.callsOf('delete_clip_files')[0].args).toEqual({ dir: '/chosen/out', files: [] })
    expect(q(w, 'tracks-message').exists()).toBe(false)
  })

  it('deletes the clips of the last run and the run folder, and says how many went', async () => {
    answerPageDialogs(() => true)
    const w = await showTracks()
    await click(w, 'tracks-parse-folder')
    await click(w, 'tracks-cut')
    await click(w, 'tracks-clear')
    expect(shell.callsOf('delete_clip_files')[0].args).toEqual({
      dir: '/music/set/_previews',
      files: [
        '/music/set/_previews/A - One.mp3',
        '/music/set/_previews/Two 128bpm.mp3',
        '/music/set/_previews/C.mp3',
      ],
    })
    expect(q(w, 'tracks-message').text()).toBe('已清空页面，并删除 3 个剪辑文件')
    expect(q(w, 'tracks-message').attributes('data-good')).toBe('true')
    expect(q(w, 'tracks-empty').exists()).toBe(true)
  })

  it('keeps everything when the user declines or the deletion fails', async () => {
    answerPageDialogs(() => false)
    const w = await showTracks({
      delete_clip_files: () => {
        throw '删除失败 /music/set/_previews/A - One.mp3: Permission denied (os error 13)'
      },
    })
    await click(w, 'tracks-parse-folder')
    await click(w, 'tracks-cut')
    await click(w, 'tracks-clear')
    expect(shell.callsOf('delete_clip_files')).toHaveLength(0)
    expect(rows(w)).toHaveLength(3)
    answerPageDialogs(() => true)
    await click(w, 'tracks-clear')
    expect(q(w, 'tracks-message').text()).toBe(
      '删除剪辑文件失败：删除失败 /music/set/_previews/A - One.mp3: Permission denied (os error 13)',
    )
    expect(rows(w)).toHaveLength(3)
    expect(clipStates(w)).toEqual(['ok', 'ok', 'ok'])
  })
})
