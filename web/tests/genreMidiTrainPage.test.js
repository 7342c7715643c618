import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { parseMidi } from 'midi-file'
import GenreMidiTrainPage from '../src/pages/arrange/GenreMidiTrainPage.vue'
import { GENRE_STORAGE_KEY } from '../src/pages/arrange/genreTrain/arrangerSession.js'
import { installAudioFakes, removeAudioFakes } from './support/fakeAudio.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'

const ARRANGEMENT = {
  bpm: 120,
  instruments: [
    { name: 'Drums', notes: [{ pitch: 36, start: 0, end: 0.1, velocity: 100 }] },
    { name: 'Bass', notes: [{ pitch: 45, start: 0, end: 1, velocity: 90 }] },
  ],
}

let shell
let server
// The arranger service behind the relay: `server(action, body)` answers data.
async function showPage(status, handlers = {}) {
  installAudioFakes({})
  server = vi.fn((action) => (action === 'status' ? status : {}))
  shell = installFakeShell({
    suno_http_request: ({ url, body }) => {
      const action = url.split('/').pop()
      return { status: 200, body: JSON.stringify({ code: 200, data: server(action, JSON.parse(body)) }) }
    },
    ...handlers,
  })
  const { wrapper } = await mountPage(GenreMidiTrainPage, { auth: { isAdmin: true } })
  await flush(10)
  return wrapper
}

const $ = (w, id) => w.find(`[data-testid="${id}"]`)

beforeEach(() => localStorage.setItem(GENRE_STORAGE_KEY, '岚川'))
afterEach(() => {
  removeFakeShell()
  removeAudioFakes()
  localStorage.clear()
})

describe('GenreMidiTrainPage', () => {
  it.each([
    [{ midiCount: 0, hasModel: false }, '还没有语料', true],
    [{ midiCount: 3, hasModel: false }, '还没有模型', true],
    [{ midiCount: 3, hasModel: true }, '模型已就绪', false],
    [
      { midiCount: 3, hasModel: true, training: true, progress: { phase: 'train', percent: 40 } },
      '训练中 40%',
      true,
    ],
  ])('status %j reads %s', async (status, badge, open) => {
    const w = await showPage(status)
    expect($(w, 'genre-name').element.value).toBe('岚川')
    expect($(w, 'genre-badge').text()).toBe(badge)
    expect($(w, 'genre-count').text()).toBe(`语料 ${status.midiCount} 首`)
    expect($(w, 'genre-section').element.open).toBe(open)
    expect(server.mock.calls[0]).toEqual(['status', { genre: '岚川', includeMidi: true }])
    w.unmount()
  })

  it('picks through the native dialog, and through the browser when it fails', async () => {
    const w = await showPage({ midiCount: 0 }, { midi_lm_pick_midi_files: () => ['/w/工程.zip', '/w/b.mid'] })
    await $(w, 'genre-pick').trigger('click')
    await flush()
    expect($(w, 'genre-picked').text()).toBe('待传 2 个：工程.zip、b.mid')
    expect($(w, 'genre-notice').text()).toBe('已选 2 个工程/MIDI')

    shell.handlers.midi_lm_pick_midi_files = () => {
      throw 'no dialog'
    }
    const click = vi.spyOn($(w, 'genre-file-input').element, 'click')
    await $(w, 'genre-pick').trigger('click')
    await flush()
    expect(click).toHaveBeenCalled()
    w.unmount()
  })

  it('an arrangement plays, saves as WAV and exports as MIDI', async () => {
    const w = await showPage(
      { midiCount: 3, hasModel: true, hasLastArrangement: true, midi: ARRANGEMENT },
      {
        pick_save_audio_path: () => '/out/岚川.wav',
        pick_save_midi_path: () => '/out/岚川.mid',
        write_file_bytes: () => null,
      },
    )
    await flush(10)
    expect($(w, 'genre-result').text()).toContain('生成的音频')
    expect($(w, 'genre-audio').exists()).toBe(true)
    // Its length shows as soon as the element knows it, before any play.
    Object.defineProperty($(w, 'genre-audio').element, 'duration', { value: 1.6 })
    await $(w, 'genre-audio').trigger('durationchange')
    expect(w.get('[data-testid="genre-result"] [data-testid="player-time"]').text()).toBe('0:00 / 0:01')

    await $(w, 'genre-save-wav').trigger('click')
    await flush()
    expect(shell.callsOf('pick_save_audio_path')[0].args).toEqual({ suggestedName: '岚川.wav' })
    const wav = shell.callsOf('write_file_bytes')[0].args
    expect(wav.filePath).toBe('/out/岚川.wav')
    expect(new TextDecoder().decode(wav.data.subarray(0, 4))).toBe('RIFF')
    // 1 s of notes and 0.6 s after, stereo 16-bit.
    expect(wav.data.length).toBe(44 + Math.round(1.6 * 44100) * 4)
    expect($(w, 'genre-notice').text()).toBe('已保存 WAV')

    await $(w, 'genre-export-midi').trigger('click')
    await flush()
    expect(shell.callsOf('pick_save_midi_path')[0].args).toEqual({ suggestedName: '岚川.mid' })
    const midi = parseMidi(shell.callsOf('write_file_bytes')[1].args.data)
    expect(midi.tracks).toHaveLength(3)
    expect($(w, 'genre-notice').text()).toBe('已导出 MIDI')
    w.unmount()
  })

  // The result and the corpus section lie below the generation controls:
  // a failure stands in the part of the page that was pressed.
  it.each([
    ['genre-send-fl', 'genre-result', { send_midi_to_fl: () => Promise.reject('启动 FL Studio 失败') }],
    ['genre-refresh', 'genre-section', {}],
  ])('a failure of %s stands in %s', async (button, part, handlers) => {
    const w = await showPage(
      { midiCount: 3, hasModel: true, hasLastArrangement: true, midi: ARRANGEMENT },
      handlers,
    )
    await flush(10)
    server.mockImplementation(() => {
      throw new Error('状态读取失败')
    })
    await $(w, button).trigger('click')
    await flush()
    const lines = w.findAll('[data-testid="genre-error"]')
    expect(lines).toHaveLength(1)
    expect(lines[0].text()).toMatch(/失败/)
    expect($(w, part).element.contains(lines[0].element)).toBe(true)
    w.unmount()
  })

  it('a preview the media pipeline gives up on is loaded again, once', async () => {
    const load = vi.spyOn(window.HTMLMediaElement.prototype, 'load').mockImplementation(() => {})
    const w = await showPage({ midiCount: 3, hasModel: true, hasLastArrangement: true, midi: ARRANGEMENT })
    await flush(10)
    const audio = $(w, 'genre-audio')
    await audio.trigger('error')
    expect(load).toHaveBeenCalledTimes(1)
    expect(load.mock.contexts[0]).toBe(audio.element)
    await audio.trigger('error')
    expect(load).toHaveBeenCalledTimes(1)
    load.mockRestore()
    w.unmount()
  })

  it('a cancelled save dialog writes nothing', async () => {
    const w = await showPage(
      { midiCount: 3, hasModel: true, midi: ARRANGEMENT },
      { pick_save_midi_path: () => null, write_file_bytes: () => null },
    )
    await flush(10)
    await $(w, 'genre-export-midi').trigger('click')
    await flush()
    expect(shell.callsOf('write_file_bytes')).toEqual([])
    expect($(w, 'genre-notice').exists()).toBe(false)
    w.unmount()
  })
})
