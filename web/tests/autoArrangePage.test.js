// The auto-arrange page's flows over a stand-in shell: the library card,
// the analysis, building before any scan, the cover's refusals and the
// names the mix is saved under.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import AutoArrangePage from '../src/pages/arrange/AutoArrangePage.vue'
import { forgetCachedIndex, findStem } from '../src/pages/arrange/auto/useAutoArrange.js'
import { masterSavePath, stemSavePath } from '../src/pages/arrange/auto/mixFiles.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { installAudioFakes, removeAudioFakes } from './support/fakeAudio.js'
import { analyzeSong, decodeAudioPath, transcribeBufferKinds } from '../src/audio/transcribeStem.js'
import { WorkCancelled } from '../src/audio/workCancel.js'
import { recordScrolls } from './support/scrolls.js'

// Analysis and transcription are tested on the real models elsewhere; here
// they answer at once so the page's own rules can be followed.
vi.mock('../src/audio/transcribeStem.js', () => ({
  decodeAudioPath: vi.fn(async (path) => ({ path, duration: 12 })),
  decodeAudioFile: async (file) => ({ file, duration: 12 }),
  analyzeSong: vi.fn(async (audio, progress) => {
    progress('能量曲线与段落…', 90)
    return {
      bpm: 128,
      key: 9,
      mode: 'minor',
      durationSec: 30,
      barCount: 16,
      phraseBars: 8,
      energyByBar: [0.2, 0.8],
      sections: [{ role: 'peak', startBar: 0, barCount: 8 }],
      texture: { brightness: 0.6, bassDensity: 0.5, harmonicRhythm: 1, pulseStraightness: 0.9 },
      cueSec: 1.5,
      beatsSec: [0, 0.5],
    }
  }),
  readyTranscriber: () => {},
  transcribeStems: async () => ({ state: 'complete', instruments: [], bpm: 128 }),
  transcribeBuffer: async () => ({ notes: [{ pitch: 45, start: 0, end: 0.4, velocity: 90 }] }),
  transcribeBufferKinds: vi.fn(async (audio, kinds) =>
    kinds.map((kind) => ({ kind, notes: [{ pitch: 45, start: 0, end: 0.4, velocity: 90 }] })),
  ),
}))

const MANIFEST = (counts) => ({
  index_version: 1,
  library_root: '/lib',
  generated_at: '1',
  counts,
  packs: ['Vol 1', 'Vol 2'],
  type_stats: { kick: 3, unknown: 2 },
})

let shell
const byId = (w, id) => w.find(`[data-testid="${id}"]`)

async function showPage(handlers = {}) {
  shell = installFakeShell({
    sample_library_settings: () => ({ root: '/lib', indexed: false, manifest: null }),
    pick_audio_files: () => ['/music/Ref Song.mp3'],
    ...handlers,
  })
  const { wrapper } = await mountPage(AutoArrangePage, { path: '/studio/auto-arrange' })
  await flush()
  return wrapper
}

async function analysed(w) {
  await byId(w, 'aa-pick-ref').trigger('click')
  await flush()
  await byId(w, 'aa-analyse').trigger('click')
  await flush(10)
}

beforeEach(() => forgetCachedIndex())
afterEach(() => {
  removeFakeShell()
  removeAudioFakes()
  document.body.innerHTML = ''
})

describe('library card', () => {
  // The root shown and scanned is the native side's; "~/音色库" (which that
  // side reads as the same home folder) only where it gave no answer.
  it.each([
    [
      'the native default',
      () => ({ root: '/home/u/音色库', indexed: false, manifest: null }),
      '/home/u/音色库',
    ],
    ['an empty answer', () => ({ root: '', indexed: false, manifest: null }), '~/音色库'],
    [
      'a failed answer',
      () => {
        throw '配置读取失败'
      },
      '~/音色库',
    ],
  ])('takes the root from %s', async (_what, settings, shown) => {
    const w = await showPage({ sample_library_settings: settings, index_sample_library: () => MANIFEST({}) })
    expect(byId(w, 'aa-library-summary').text()).toBe(`尚未扫描（只索引舞曲包） · ${shown}`)
    await byId(w, 'aa-scan').trigger('click')
    await flush()
    expect(shell.callsOf('index_sample_library')[0].args.root).toBe(shown)
  })

  it('shows the root unscanned, then scans and toasts the count', async () => {
    let answer = MANIFEST({ files_scanned: 7, indexed: 5 })
    const w = await showPage({
      index_sample_library: () => answer,
      load_sample_index: () => ({ manifest: answer, items: [] }),
    })
    expect(byId(w, 'aa-library-summary').text()).toBe('尚未扫描（只索引舞曲包） · /lib')
    await byId(w, 'aa-scan').trigger('click')
    await flush()
    expect(shell.callsOf('index_sample_library')[0].args).toEqual({ root: '/lib', incremental: true })
    expect(shell.callsOf('load_sample_index')).toHaveLength(1)
    expect(byId(w, 'aa-toast').text()).toBe('已索引 5 条舞曲采样')
    expect(byId(w, 'aa-library-summary').text()).toBe('5 条 · 2 个舞曲包 · unknown 2 · /lib')
    expect(byId(w, 'aa-progress').exists()).toBe(false)
    expect(w.findAll('[data-testid="aa-style-pack"] option').map((o) => o.text())).toEqual([
      '自动匹配',
      'Vol 1',
      'Vol 2',
    ])

    answer = MANIFEST({ indexed: 5, skipped_denied_pack: 2 })
    await byId(w, 'aa-scan').trigger('click')
    await flush()
    expect(byId(w, 'aa-toast').text()).toBe('已索引 5 条舞曲采样（已跳过干声/杂包）')
    expect(shell.callsOf('load_sample_index')).toHaveLength(2)
  })

  it('puts a failed scan in the error line', async () => {
    const w = await showPage({
      index_sample_library: () => {
        throw '目录不存在：/lib'
      },
    })
    await byId(w, 'aa-scan').trigger('click')
    await flush()
    expect(byId(w, 'aa-error').text()).toBe('目录不存在：/lib')
    expect(byId(w, 'aa-scan').text()).toBe('扫描索引')
  })
})

describe('reference and builds', () => {
  it('analyses the reference and shows its DNA', async () => {
    const w = await showPage()
    await byId(w, 'aa-build').exists()
    await analysed(w)
    expect(byId(w, 'aa-ref-name').text()).toBe('Ref Song.mp3')
    expect(byId(w, 'aa-toast').text()).toBe('分析完成')
    expect(byId(w, 'aa-dna-tiles').text()).toContain('A minor')
    expect(byId(w, 'aa-dna-tiles').text()).toContain('16 小节')
    expect(byId(w, 'aa-sections').text()).toContain('高潮 · 1–8')
    expect(byId(w, 'aa-bars').element.value).toBe('16')
  })

  it('tells an analysis the engine failed by its step, the engine’s words only in the log', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    const raw = "Out of bounds memory access (evaluating 'dynCall(rawFunction, a1, a2, a3, a4, a5, a6)')"
    analyzeSong.mockRejectedValueOnce(new Error(raw))
    const w = await showPage()
    await analysed(w)
    expect(byId(w, 'aa-error').text()).toBe('分析参考曲失败，请重试')
    expect(logged.mock.calls.flat().join(' ')).toContain(raw)
    logged.mockRestore()
  })

  it('ends the analysis when the page is left, and the reference’s transcription when another is chosen', async () => {
    let analysis
    analyzeSong.mockImplementationOnce(
      (audio, progress, { signal }) =>
        new Promise((resolve, reject) => {
          analysis = signal
          signal.addEventListener('abort', () => reject(new WorkCancelled()))
        }),
    )
    const left = await showPage()
    await analysed(left)
    expect(analysis.aborted).toBe(false)
    left.unmount()
    expect(analysis.aborted).toBe(true)

    transcribeBufferKinds.mockClear()
    const w = await showPage()
    await analysed(w)
    const transcription = transcribeBufferKinds.mock.calls[0][3].signal
    expect(transcription.aborted).toBe(false)
    await byId(w, 'aa-pick-ref').trigger('click')
    await flush()
    expect(transcription.aborted).toBe(true)
    expect(byId(w, 'aa-error').exists()).toBe(false)
  })

  it('building before any scan shows the load failure', async () => {
    const w = await showPage({
      load_sample_index: () => {
        throw '尚未扫描音色库'
      },
    })
    await byId(w, 'aa-build').exists()
    await analysed(w)
    await byId(w, 'aa-build').trigger('click')
    await flush(10)
    expect(byId(w, 'aa-error').text()).toBe('尚未扫描音色库')
    expect(byId(w, 'aa-mix').exists()).toBe(false)
  })

  it('the cover needs a ready separator and a vocal stem', async () => {
    const w = await showPage({
      stem_sep_check_env: () => ({ demucsOk: false, message: '' }),
    })
    await analysed(w)
    await byId(w, 'aa-cover').trigger('click')
    await flush(10)
    expect(byId(w, 'aa-error').text()).toBe('本机 Demucs 未就绪，请先到「音源分离」页完成 CPU 运行时')

    shell.handlers.stem_sep_check_env = () => ({ demucsOk: true })
    shell.handlers.stem_sep_run = () => ({ stems: [{ name: 'drums', path: '/o/drums.wav' }] })
    await byId(w, 'aa-cover').trigger('click')
    await flush(10)
    expect(shell.callsOf('stem_sep_run')[0].args).toEqual({
      inputPath: '/music/Ref Song.mp3',
      model: 'htdemucs',
      device: 'auto',
    })
    expect(byId(w, 'aa-error').text()).toBe('没有分离出人声轨，无法保留原曲旋律')
  })

  it('in a plain browser the library commands and the cover refuse', async () => {
    const { wrapper: w } = await mountPage(AutoArrangePage, { path: '/studio/auto-arrange' })
    await flush()
    expect(byId(w, 'aa-library-summary').text()).toBe('尚未扫描（只索引舞曲包） · ~/音色库')
    await byId(w, 'aa-scan').trigger('click')
    await flush()
    expect(byId(w, 'aa-error').text()).toBe('请在桌面客户端中扫描音色库')
    const input = byId(w, 'aa-ref-input')
    Object.defineProperty(input.element, 'files', { value: [new File(['x'], 'song.wav')] })
    await input.trigger('change')
    await byId(w, 'aa-analyse').trigger('click')
    await flush(10)
    await byId(w, 'aa-cover').trigger('click')
    await flush()
    expect(byId(w, 'aa-error').text()).toBe('翻唱需要在桌面客户端选择本地参考曲')
    await byId(w, 'aa-build').trigger('click')
    await flush()
    expect(byId(w, 'aa-error').text()).toBe('请在桌面客户端中加载音色库索引')
  })
})

// The reference's transcription starts when its analysis ends, from the
// audio the analysis read: the flow that follows neither reads the
// reference again nor transcribes it twice; after a failed one the
// reference is read and transcribed anew.
describe('the reference transcribed with its analysis', () => {
  const audioOf = (path) => ({ path, duration: 12 })
  const midiOnly = async (w) => {
    await byId(w, 'aa-midi-only').trigger('click')
    await flush(10)
  }
  beforeEach(() => {
    decodeAudioPath.mockClear()
    transcribeBufferKinds.mockClear()
  })

  // runs: how often 仅扒 MIDI is pressed; reads: the reference read and
  // transcribed that many times in all, the analysis's included.
  it.each([
    ['takes the transcription started with the analysis, every time', false, 2, 1],
    ['reads and transcribes again where that transcription failed', true, 1, 2],
  ])('the MIDI alone %s', async (_what, startFails, runs, reads) => {
    if (startFails) transcribeBufferKinds.mockRejectedValueOnce(new Error('扒谱线程启动失败'))
    const w = await showPage()
    await analysed(w)
    expect(transcribeBufferKinds).toHaveBeenCalledTimes(1)
    expect(transcribeBufferKinds.mock.calls[0].slice(0, 2)).toEqual([
      audioOf('/music/Ref Song.mp3'),
      ['bass', 'chords'],
    ])
    for (let r = 0; r < runs; r++) await midiOnly(w)
    expect(byId(w, 'aa-error').exists()).toBe(false)
    expect(byId(w, 'aa-arrange-midi').text()).toContain('Bass 1')
    expect(decodeAudioPath).toHaveBeenCalledTimes(reads)
    expect(transcribeBufferKinds).toHaveBeenCalledTimes(reads)
    expect(transcribeBufferKinds.mock.calls.at(-1)[0]).toEqual(audioOf('/music/Ref Song.mp3'))
  })
})

describe('building and saving with the library', () => {
  const item = (relpath, type) => ({
    id: relpath,
    relpath,
    pack: relpath.split('/')[0],
    genre: '',
    type,
    key_name: null,
    key_pc: null,
    scale: null,
    bpm: null,
    is_loop: 'one_shot',
    size: 1000,
    mtime: 0,
    ext: 'wav',
  })
  const INDEX = {
    manifest: { ...MANIFEST({ indexed: 3 }), library_root: '/lib/' },
    items: [
      item('VinaHouse B 2/Kick.wav', 'kick'),
      item('Vol 1/Clap.wav', 'clap'),
      item('Vol 1/Hat.wav', 'hat_closed'),
    ],
  }

  // Renders a real 16-bar mix in the test's DOM: seconds on a busy machine.
  it('builds a mix, chooses the top pack and saves the master and its bus files', async () => {
    installAudioFakes({
      '/lib/VinaHouse B 2/Kick.wav': 0.3,
      '/lib/Vol 1/Clap.wav': 0.3,
      '/lib/Vol 1/Hat.wav': 0.3,
    })
    const written = []
    const w = await showPage({
      load_sample_index: () => INDEX,
      pick_save_audio_path: () => '/out/a.b/mix',
      write_file_bytes: ({ filePath, data }) => {
        written.push([filePath, data instanceof Uint8Array])
        return null
      },
    })
    await analysed(w)
    await byId(w, 'aa-build').trigger('click')
    // The mix takes a turn for the page at each of its steps.
    for (let i = 0; i < 100 && !byId(w, 'aa-mix-line').exists() && !byId(w, 'aa-error').exists(); i++)
      await flush(10)
    await flush()
    expect(byId(w, 'aa-error').exists()).toBe(false)
    expect(byId(w, 'aa-mix-line').text()).toBe(
      '128 BPM · A minor · 旋律/贝斯来自参考曲扒谱 · kick:1 · clap:1 · hat_closed:1',
    )
    expect(byId(w, 'aa-toast').text()).toBe('已按参考曲旋律生成（鼓组换采样，主旋律不是写死钩子）')
    expect(byId(w, 'aa-style-pack').element.value).toBe('VinaHouse B 2')
    expect(byId(w, 'aa-arrange-midi').text()).toContain('Bass 1 · Chords 48 · 16 小节')
    // An edit in the roll replaces the arrangement the card sums up and exports.
    const card = byId(w, 'aa-arrange-midi')
    await card.findAll('[data-testid="roll-track"]')[1].trigger('click')
    await card.find('[data-testid="piano-roll"]').trigger('mouseenter')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true }))
    await flush()
    await card.find('[data-testid="roll-delete"]').trigger('click')
    await flush()
    expect(byId(w, 'aa-arrange-midi').text()).toContain('Bass 1 · Chords 0 · 16 小节')

    await byId(w, 'aa-save-mix').trigger('click')
    await flush(10)
    expect(written).toEqual([
      ['/out/a.b/mix.wav', true],
      ['/out/a.b/mix-drums.wav', true],
      ['/out/a.b/mix-bass.wav', true],
      ['/out/a.b/mix-melody.wav', true],
      ['/out/a.b/mix-fx.wav', true],
    ])
    expect(byId(w, 'aa-toast').text()).toBe('已保存 master 与分轨')
  }, 120000)
})

describe('names and stems', () => {
  it.each([
    ['/m/mix', '/m/mix.wav', '/m/mix-drums.wav'],
    ['/m/Mix.WAV', '/m/Mix.WAV', '/m/Mix-drums.wav'],
    ['/m/a.b/mix', '/m/a.b/mix.wav', '/m/a.b/mix-drums.wav'],
    ['/m/take.mp3', '/m/take.wav', '/m/take-drums.wav'],
    ['/m/.hidden', '/m/.hidden.wav', '/m/.hidden-drums.wav'],
  ])('a chosen %s saves %s and %s', (chosen, master, drums) => {
    expect(masterSavePath(chosen)).toBe(master)
    expect(stemSavePath(masterSavePath(chosen), 'drums')).toBe(drums)
  })

  it.each([
    [[{ name: 'Vocals', path: '/o/v.wav' }], 'vocals', '/o/v.wav'],
    [[{ name: 'x', path: '/o/人声.wav' }], 'vocals', '/o/人声.wav'],
    [
      [
        { name: 'accompaniment', path: '/o/a.wav' },
        { name: 'other', path: '/o/o.wav' },
      ],
      'other',
      '/o/o.wav',
    ],
    [[{ name: 'drums', path: '/o/d.wav' }], 'bass', null],
  ])('finds stem %#', (stems, wanted, path) => expect(findStem(stems, wanted)?.path ?? null).toBe(path))
})

// The page reaches well below the window: its one error line stands beside
// the card whose button was pressed, and is scrolled into view there.
describe('where a failure is shown', () => {
  const scrolled = recordScrolls()

  const inCard = (id) => (w, line) => byId(w, id).element.contains(line)
  const rightAboveCard = (id) => (w, line) => line.nextElementSibling === byId(w, id).element

  it.each([
    [
      'a failed scan, in the library card',
      { index_sample_library: () => Promise.reject('目录不存在：/lib') },
      async (w) => byId(w, 'aa-scan').trigger('click'),
      inCard('aa-library'),
    ],
    [
      'a failed analysis, in the reference card',
      {},
      async (w) => {
        decodeAudioPath.mockRejectedValueOnce(new Error('无法解码参考曲'))
        await analysed(w)
      },
      inCard('aa-reference'),
    ],
    [
      'a failed sending to FL, right above the MIDI card pressed',
      { send_midi_to_fl: () => Promise.reject('打开 MIDI 失败：没有可以打开它的程序') },
      async (w) => {
        await analysed(w)
        await byId(w, 'aa-midi-only').trigger('click')
        await flush(10)
        const send = byId(w, 'aa-arrange-midi')
          .findAll('button')
          .find((b) => b.text() === '发送到 FL')
        await send.trigger('click')
      },
      rightAboveCard('aa-arrange-midi'),
    ],
  ])('%s', async (_what, handlers, act, placed) => {
    const w = await showPage(handlers)
    await act(w)
    await flush(10)
    const lines = w.findAll('[data-testid="aa-error"]')
    expect(lines).toHaveLength(1)
    expect(lines[0].text()).toMatch(/[\u4e00-\u9fff]/)
    expect(placed(w, lines[0].element)).toBe(true)
    expect(scrolled.at(-1).el).toBe(lines[0].element)
  })
})

// A press's answer is replaced by the next press of its card: an export that
// wrote its file leaves no failure of the send or export before it standing.
describe('an export after a failure', () => {
  const press = (w, label) =>
    byId(w, 'aa-arrange-midi')
      .findAll('button')
      .find((b) => b.text() === label)
      .trigger('click')

  it.each([
    ['a failed sending to FL', '发送到 FL', '打开 MIDI 失败：没有可以打开它的程序'],
    ['a failed export', '导出', '写入失败：/out/ref.mid'],
  ])('clears the line of %s', async (_what, firstPress, failure) => {
    let writes = 0
    const w = await showPage({
      send_midi_to_fl: () => Promise.reject(failure),
      pick_save_midi_path: () => '/out/ref.mid',
      write_file_bytes: () => (writes++ === 0 && firstPress === '导出' ? Promise.reject(failure) : null),
    })
    await analysed(w)
    await byId(w, 'aa-midi-only').trigger('click')
    await flush(10)
    await press(w, firstPress)
    await flush(10)
    expect(byId(w, 'aa-error').text()).toBe(failure)

    await press(w, '导出')
    await flush(10)
    expect(shell.callsOf('write_file_bytes').at(-1).args.filePath).toBe('/out/ref.mid')
    expect(byId(w, 'aa-toast').text()).toBe('MIDI 已保存')
    expect(byId(w, 'aa-error').exists()).toBe(false)

    // The next failure of the card is shown again.
    await press(w, '发送到 FL')
    await flush(10)
    expect(byId(w, 'aa-error').text()).toBe(failure)
  })
})
