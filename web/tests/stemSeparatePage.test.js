import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { parseMidi } from 'midi-file'
import StemSeparatePage from '../src/pages/stems/StemSeparatePage.vue'
import { installAudioFakes, removeAudioFakes } from './support/fakeAudio.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'

// Transcription and analysis are tested on the real models elsewhere; here
// they answer at once so the page's own rules can be followed.
const transcribed = vi.hoisted(() => ({ calls: [], notes: null, fail: null, analysisGate: null }))
vi.mock('../src/audio/transcribeStem.js', () => ({
  readyTranscriber: () => {},
  decodeAudioPath: async (path) => ({ path, duration: 12 }),
  analyzeSong: async (audio, progress) => {
    await transcribed.analysisGate
    progress('能量曲线与段落…', 90)
    return { bpm: 124, key: 9, mode: 'minor', durationSec: 12, barCount: 6, beatsSec: [0, 0.5, 1, 1.5, 2] }
  },
  transcribeStems: async (stems, options) => {
    transcribed.calls.push({ stems, options })
    if (transcribed.fail) throw new Error(transcribed.fail)
    const notes = transcribed.notes ?? [
      { pitch: 45, start: 0, end: 0.5, velocity: 90 },
      { pitch: 10, start: 1, end: 1.5 },
      { pitch: 'x', start: 2, end: 2.5 },
      { pitch: 47, start: 3, end: 3 },
    ]
    return {
      state: 'complete',
      instruments: [{ name: stems[0].name, notes }],
      bpm: options.bpm,
      beats: options.beats,
    }
  },
}))

const ENV_READY = {
  python: '/rt/python',
  demucsOk: true,
  cuda: false,
  gpuHw: false,
  driverOk: false,
  torchBackend: 'cpu',
  message: '就绪',
  outputRoot: '/data/korval-studio/stem-sep',
}
const FOLDER_FILES = ['/stems/song/Vocals.wav', '/stems/song/Bass.flac', '/stems/song/Drums.mp3']

let shell
async function showPage(handlers = {}) {
  installAudioFakes(Object.fromEntries(FOLDER_FILES.map((p) => [p, 12])))
  shell = installFakeShell({
    stem_sep_check_env: () => ENV_READY,
    stem_sep_warmup: () => '分离运行时已预热，可直接开始分离',
    stem_sep_run: () => ({
      stems: [
        { name: 'drums', path: '/out/r1/drums.wav' },
        { name: 'bass', path: '/out/r1/bass.wav' },
        { name: 'vocals', path: '/out/r1/vocals.wav' },
        { name: 'other', path: '/out/r1/other.wav' },
      ],
      outDir: '/out/r1',
      device: 'cpu',
      model: 'htdemucs',
    }),
    pick_audio_files: () => ['/music/song.wav'],
    pick_directory: () => '/stems/song',
    list_audio_files_in_dir: () => FOLDER_FILES,
    write_file_bytes: () => null,
    pick_save_midi_path: () => '/exports/chosen.mid',
    send_midi_to_fl: () => '已发送到 FL Studio\n/tmp/korval-midi/x.mid',
    open_path: () => null,
    music_read_audio_meta: () => ({ duration_secs: 12 }),
    ...handlers,
  })
  const page = await mountPage(StemSeparatePage, { path: '/studio/stem-separate' })
  await flush(10)
  return page.wrapper
}
const byId = (w, id) => w.find(`[data-testid="${id}"]`)
const click = async (w, id) => {
  await byId(w, id).trigger('click')
  await flush(10)
}

beforeEach(() => {
  transcribed.calls.length = 0
  transcribed.notes = null
  transcribed.fail = null
  transcribed.analysisGate = null
})
afterEach(() => {
  removeFakeShell()
  removeAudioFakes()
  document.body.innerHTML = ''
})

describe('mount and environment', () => {
  it('checks the runtime, warms it silently and follows separation progress', async () => {
    const w = await showPage()
    expect(shell.callsOf('stem_sep_check_env')).toHaveLength(1)
    expect(shell.callsOf('stem_sep_warmup')).toHaveLength(1)
    expect(byId(w, 'stem-toast').text()).toBe('分离运行时已预热，可直接开始分离')
    expect(byId(w, 'stem-cpu-badge').text()).toBe('CPU 就绪')
    expect(shell.listenerCount('stem-sep-progress')).toBe(1)
    w.unmount()
    expect(shell.listenerCount('stem-sep-progress')).toBe(0)
  })

  it('keeps quiet when the warm-up fails, and does not warm a runtime that is not ready', async () => {
    const w = await showPage({ stem_sep_warmup: () => Promise.reject('boom') })
    expect(byId(w, 'stem-error').exists()).toBe(false)
    removeFakeShell()
    const w2 = await showPage({
      stem_sep_check_env: () => ({ ...ENV_READY, demucsOk: false, message: '缺少 demucs' }),
    })
    expect(shell.callsOf('stem_sep_warmup')).toHaveLength(0)
    expect(byId(w2, 'stem-env-message').text()).toBe('缺少 demucs')
    expect(byId(w2, 'stem-cpu-badge').text()).toBe('CPU 未就绪')
  })

  // environment, GPU badge, GPU option enabled, device after choosing cuda and checking again
  const DEVICES = [
    [{ cuda: true, driverOk: false, gpuHw: true }, 'GPU 驱动过旧', false, 'cpu'],
    [{ cuda: true, driverOk: true, gpuHw: true }, 'GPU 已启用', true, 'cuda'],
    [{ cuda: false, driverOk: false, gpuHw: true }, 'GPU 未下载', false, 'cpu'],
    [{ cuda: false, driverOk: false, gpuHw: false }, 'GPU 无', false, 'cpu'],
  ]
  it.each(DEVICES)('with %j shows %s', async (gpu, badge, enabled, device) => {
    const w = await showPage({ stem_sep_check_env: () => ({ ...ENV_READY, ...gpu }) })
    expect(byId(w, 'stem-gpu-badge').text()).toBe(badge)
    expect(w.find('[data-testid="stem-device"] option[value="cuda"]').element.disabled).toBe(!enabled)
    await byId(w, 'stem-device').setValue('cuda')
    await click(w, 'stem-check')
    expect(byId(w, 'stem-device').element.value).toBe(device)
    expect(byId(w, 'stem-gpu-download').exists()).toBe(badge === 'GPU 未下载')
  })

  it('switches to GPU packages and then chooses the GPU', async () => {
    let switched = false
    const w = await showPage({
      stem_sep_check_env: () => ({ ...ENV_READY, gpuHw: true, cuda: switched, driverOk: switched }),
      stem_sep_switch_torch: (args) => {
        expect(args).toEqual({ backend: 'cuda' })
        switched = true
        return '已切换为 CUDA，可用 GPU 分离'
      },
    })
    await click(w, 'stem-gpu-download')
    expect(byId(w, 'stem-toast').text()).toBe('已切换为 CUDA，可用 GPU 分离')
    expect(byId(w, 'stem-device').element.value).toBe('cuda')
    expect(byId(w, 'stem-gpu-badge').text()).toBe('GPU 已启用')
  })
})

describe('separation and import', () => {
  it('separates the picked mix with the chosen model and device', async () => {
    const w = await showPage()
    await click(w, 'stem-pick')
    expect(byId(w, 'stem-name').text()).toBe('song.wav')
    await byId(w, 'stem-model').setValue('htdemucs_6s')
    await click(w, 'stem-separate')
    expect(shell.callsOf('stem_sep_run')[0].args).toEqual({
      inputPath: '/music/song.wav',
      model: 'htdemucs_6s',
      device: 'auto',
    })
    expect(w.findAll('[data-testid="mt-label"]').map((r) => r.text())).toEqual([
      '鼓组',
      '贝斯',
      '人声',
      '其他',
    ])
    expect(byId(w, 'stem-summary').text()).toBe('4 轨 · 4轨 htdemucs · cpu · song.wav · 已选 人声')
    expect(byId(w, 'stem-toast').text()).toBe('分离完成（cpu）')
  })

  it('shows a failed separation as the error line and keeps the input', async () => {
    const w = await showPage({ stem_sep_run: () => Promise.reject('分离失败：内存不足') })
    await click(w, 'stem-pick')
    await click(w, 'stem-separate')
    expect(byId(w, 'stem-error').text()).toBe('分离失败：内存不足')
    expect(byId(w, 'stem-name').text()).toBe('song.wav')
    expect(byId(w, 'stem-separate').element.disabled).toBe(false)
  })

  it('imports a folder: roles from names, the bass as input, the vocals selected, drums refused', async () => {
    let release
    transcribed.analysisGate = new Promise((r) => (release = r))
    const w = await showPage()
    await click(w, 'stem-import-folder')
    expect(byId(w, 'stem-summary').text()).toBe('3 轨 · 本地导入 · 本地导入 · song · 已选 Vocals')
    expect(byId(w, 'stem-toast').text()).toBe('从文件夹导入 3 条分轨')
    release()
    await flush(10)
    // The analysis in the background works on the bass stem.
    expect(byId(w, 'stem-analysis').text()).toContain('BPM 124')
    expect(byId(w, 'stem-analysis').text()).toContain('调性 A minor')
    w.vm.selectStem(w.vm.$.setupState.stems.find((s) => s.label === 'Drums').id)
    await flush()
    expect(byId(w, 'stem-generate').element.disabled).toBe(true)
    expect(byId(w, 'stem-generate').attributes('title')).toBe('当前轨无法扒旋律 MIDI')
  })

  it('reports a folder without audio', async () => {
    const w = await showPage({ list_audio_files_in_dir: () => [] })
    await click(w, 'stem-import-folder')
    expect(byId(w, 'stem-error').text()).toBe('该文件夹里没有找到音频文件')
    expect(byId(w, 'stem-empty').exists()).toBe(true)
  })
})

describe('MIDI', () => {
  const utf8 = (raw) => new TextDecoder().decode(Uint8Array.from(raw, (c) => c.charCodeAt(0)))
  const trackNames = (bytes) =>
    parseMidi(bytes)
      .tracks.slice(1)
      .map((t) => utf8(t.find((e) => e.type === 'trackName').text))

  it('keeps both tracks when two stems are transcribed, auto-saving the same file after the run', async () => {
    const w = await showPage()
    await click(w, 'stem-pick')
    await click(w, 'stem-separate')
    await click(w, 'stem-generate')
    expect(transcribed.calls[0].stems).toEqual([{ kind: 'vocal', path: '/out/r1/vocals.wav', name: '人声' }])
    w.vm.selectStem('d-bass-/out/r1/bass.wav')
    await flush()
    await click(w, 'stem-generate')
    const writes = shell.callsOf('write_file_bytes')
    expect(writes.map((c) => c.args.filePath)).toEqual([
      '/out/r1/song.wav-stems.mid',
      '/out/r1/song.wav-stems.mid',
    ])
    expect(trackNames(writes[1].args.data)).toEqual(['人声', '贝斯'])
    expect(writes[1].args.data).toBeInstanceOf(Uint8Array)
    expect(byId(w, 'stem-toast').text()).toBe('贝斯 已生成并保存（共 2 轨）')
    // Notes below A0 or without a pitch were dropped; one without length got 80 ms.
    const notes = parseMidi(writes[1].args.data).tracks[1].filter((e) => e.type === 'noteOn')
    expect(notes.map((e) => e.noteNumber)).toEqual([45, 47])
    expect(byId(w, 'piano-roll').exists()).toBe(true)
  })

  it("saves MIDI of imported stems in the program's own folder, never beside the stems", async () => {
    const w = await showPage()
    await click(w, 'stem-import-folder')
    await click(w, 'stem-generate')
    expect(shell.callsOf('write_file_bytes')[0].args.filePath).toBe(
      '/data/korval-studio/stem-sep/imported-midi/song-stems.mid',
    )
  })

  it("never replaces an earlier import's MIDI, shows where it is and opens that folder", async () => {
    // The disk: what exists, and each file's bytes.
    const disk = new Map([['/data/korval-studio/stem-sep/imported-midi/已导入 2 轨-stems.mid', 'older song']])
    const picks = [
      ['/songs/a/Bass.wav', '/songs/a/Vocals.wav'],
      ['/songs/b/Bass.wav', '/songs/b/Vocals.wav'],
    ]
    const w = await showPage({
      pick_audio_files: () => picks.shift(),
      write_file_bytes: ({ filePath, data, createNew }) => {
        if (createNew && disk.has(filePath)) throw `文件已存在：${filePath}`
        disk.set(filePath, data)
        return null
      },
    })
    const folder = '/data/korval-studio/stem-sep/imported-midi'
    for (let song = 0; song < 2; song++) {
      await click(w, 'stem-import-files')
      await click(w, 'stem-generate')
      w.vm.selectStem(w.vm.stems.find((x) => x.label === 'Bass').id)
      await flush()
      await click(w, 'stem-generate')
    }
    const writes = shell.callsOf('write_file_bytes').map((c) => [c.args.filePath, c.args.createNew])
    expect(writes).toEqual([
      [`${folder}/已导入 2 轨-stems.mid`, true],
      [`${folder}/已导入 2 轨-stems-2.mid`, true],
      [`${folder}/已导入 2 轨-stems-2.mid`, false],
      [`${folder}/已导入 2 轨-stems.mid`, true],
      [`${folder}/已导入 2 轨-stems-2.mid`, true],
      [`${folder}/已导入 2 轨-stems-3.mid`, true],
      [`${folder}/已导入 2 轨-stems-3.mid`, false],
    ])
    expect(disk.get(`${folder}/已导入 2 轨-stems.mid`)).toBe('older song')
    expect(byId(w, 'stem-midi-path').text()).toBe(`MIDI 自动保存在：${folder}/已导入 2 轨-stems-3.mid`)
    await click(w, 'stem-open-output')
    expect(shell.callsOf('open_path').at(-1).args).toEqual({ path: folder })
  })

  it('shows an empty transcription as the error line and toast', async () => {
    transcribed.notes = [{ pitch: 12, start: 0, end: 1 }]
    const w = await showPage()
    await click(w, 'stem-import-folder')
    await click(w, 'stem-generate')
    const text = '「Vocals」没有扒出可用音符。House 贝斯/鼓点类音轨音高不稳定，可改选人声或其它旋律轨再试。'
    expect(byId(w, 'stem-error').text()).toBe(text)
    expect(byId(w, 'stem-toast').text()).toBe(text)
    expect(byId(w, 'stem-generate').element.disabled).toBe(false)
  })

  it('exports through the save dialog with the track count in the name, and ignores a cancel', async () => {
    const w = await showPage()
    await click(w, 'stem-pick')
    await click(w, 'stem-separate')
    for (const id of [
      'd-vocals-/out/r1/vocals.wav',
      'd-bass-/out/r1/bass.wav',
      'd-other-/out/r1/other.wav',
    ]) {
      w.vm.selectStem(id)
      await flush()
      await click(w, 'stem-generate')
    }
    await click(w, 'stem-export')
    expect(shell.callsOf('pick_save_midi_path')[0].args).toEqual({ suggestedName: 'song.wav-stems-3t.mid' })
    expect(shell.callsOf('write_file_bytes').at(-1).args.filePath).toBe('/exports/chosen.mid')
    expect(byId(w, 'stem-toast').text()).toBe('MIDI 已保存（3 轨）')
    shell.handlers.pick_save_midi_path = () => Promise.reject('已取消')
    await click(w, 'stem-export')
    expect(byId(w, 'stem-error').exists()).toBe(false)

    // An export that writes its file clears a failed sending before it.
    shell.handlers.send_midi_to_fl = () => Promise.reject('打开 MIDI 失败：没有可以打开它的程序')
    await click(w, 'stem-send-fl')
    expect(byId(w, 'stem-error').text()).toBe('打开 MIDI 失败：没有可以打开它的程序')
    shell.handlers.pick_save_midi_path = () => '/exports/again.mid'
    await click(w, 'stem-export')
    expect(shell.callsOf('write_file_bytes').at(-1).args.filePath).toBe('/exports/again.mid')
    expect(byId(w, 'stem-error').exists()).toBe(false)
  })

  it('exports, saves and hands off the tempo the piano roll shows when the song has none yet', async () => {
    // No analysis (the song could not be analysed) and no tempo from the
    // transcription: the roll shows 120 BPM; the notes' 0.9 s spacing
    // would suggest 67.
    transcribed.analysisGate = { then: (_, reject) => reject(new Error('无法分析')) }
    transcribed.notes = [0, 0.9, 1.8, 2.7, 3.6].map((start) => ({ pitch: 50, start, end: start + 0.4 }))
    const w = await showPage()
    await click(w, 'stem-import-folder')
    await click(w, 'stem-generate')
    expect(w.find('[data-testid="piano-roll"]').text()).toContain('120 BPM')
    await click(w, 'stem-export')
    await click(w, 'stem-send-fl')
    const tempoOf = (bytes) => {
      const set = parseMidi(bytes).tracks[0].find((e) => e.type === 'setTempo')
      return Math.round(60_000_000 / set.microsecondsPerBeat)
    }
    const files = [
      ...shell.callsOf('write_file_bytes').map((c) => c.args.data),
      shell.callsOf('send_midi_to_fl')[0].args.data,
    ]
    expect(files.length).toBeGreaterThanOrEqual(3)
    for (const bytes of files) expect(tempoOf(bytes)).toBe(120)
    // the notes keep their own times: 0.9 s is 1.8 beats at 120 BPM
    const midi = parseMidi(files[1])
    let tick = 0
    const onsets = []
    for (const e of midi.tracks[1]) {
      tick += e.deltaTime
      if (e.type === 'noteOn') onsets.push(tick / midi.header.ticksPerBeat)
    }
    expect(onsets.slice(0, 2)).toEqual([0, 1.8])
  })

  it('sends to FL and shows the first line of the answer', async () => {
    const w = await showPage()
    await click(w, 'stem-pick')
    await click(w, 'stem-separate')
    await click(w, 'stem-generate')
    await click(w, 'stem-send-fl')
    const sent = shell.callsOf('send_midi_to_fl')[0].args
    expect(sent.fileName).toBe('song.wav-stems.mid')
    expect(sent.data).toBeInstanceOf(Uint8Array)
    expect(byId(w, 'stem-toast').text()).toBe('已发送到 FL Studio')
  })
})

describe('outside the desktop client', () => {
  it('explains that separation needs the desktop client', async () => {
    installAudioFakes({})
    const page = await mountPage(StemSeparatePage, { path: '/studio/stem-separate' })
    await flush()
    const w = page.wrapper
    expect(byId(w, 'stem-env-message').text()).toBe('音源分离仅支持桌面客户端本机运行')
    await click(w, 'stem-pick')
    expect(byId(w, 'stem-error').text()).toBe('请在桌面客户端中使用本机分轨')
    await click(w, 'stem-import-files')
    expect(byId(w, 'stem-error').text()).toBe('请在桌面客户端中导入分轨')
  })
})
