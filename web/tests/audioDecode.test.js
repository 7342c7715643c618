import { afterEach, describe, expect, it } from 'vitest'
import { decodeAudioPath, MAX_DECODE_SECONDS } from '../src/audio/audioDecode.js'
import { installAudioFakes, removeAudioFakes } from './support/fakeAudio.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'

afterEach(() => {
  removeAudioFakes()
  removeFakeShell()
})

describe('decodeAudioPath', () => {
  // file, length told by the tag reader, error
  const BAD = [
    ['/s/missing.wav', 10, '读取失败 (404)'],
    ['/s/notes.txt', 10, '无法解码音频：Decoding failed'],
    ['/s/two-hours.wav', 7200, '音频过长（120 分钟），请先剪成 20 分钟以内的片段再试'],
  ]
  it.each(BAD)('fails on %s', async (path, seconds, text) => {
    const { fetched } = installAudioFakes({})
    installFakeShell({ music_read_audio_meta: () => ({ duration_secs: seconds }) })
    await expect(decodeAudioPath(path)).rejects.toThrow(text)
    // A file too long is refused before any of it is read.
    expect(fetched).toHaveLength(seconds > MAX_DECODE_SECONDS ? 0 : 1)
  })

  it('fails on a 0-byte file', async () => {
    installAudioFakes({})
    installFakeShell({ music_read_audio_meta: () => ({ duration_secs: 0 }) })
    globalThis.fetch = async () => ({ ok: true, status: 200, arrayBuffer: async () => new ArrayBuffer(0) })
    await expect(decodeAudioPath('/s/empty.wav')).rejects.toThrow('音频文件为空（0 字节）')
  })

  it('decodes when the tag reader cannot tell the length', async () => {
    installAudioFakes({ '/s/a.wav': 3 })
    installFakeShell({ music_read_audio_meta: () => Promise.reject('无法读取') })
    await expect(decodeAudioPath('/s/a.wav')).resolves.toMatchObject({ duration: 3 })
  })
})

// The web view's offline context opens no audio output, so there is none to
// close: a real context's close() held the page for most of a second.
describe('the decoding context', () => {
  class OfflineContext {
    static made = []
    constructor(channels, length, rate) {
      OfflineContext.made.push({ channels, length, rate })
    }
    async decodeAudioData() {
      return { duration: 1, sampleRate: 44100 }
    }
  }
  afterEach(() => {
    delete window.OfflineAudioContext
    OfflineContext.made = []
  })

  it('decodes in an offline context at 44.1 kHz where there is one, opening no audio context', async () => {
    const { FakeAudioContext } = await import('./support/fakeAudio.js')
    installAudioFakes({})
    installFakeShell({ music_read_audio_meta: () => ({ duration_secs: 1 }) })
    window.OfflineAudioContext = OfflineContext
    await expect(decodeAudioPath('/s/a.wav')).resolves.toMatchObject({ sampleRate: 44100 })
    expect(OfflineContext.made).toEqual([{ channels: 1, length: 1, rate: 44100 }])
    expect(FakeAudioContext.instances).toHaveLength(0)
  })

  it('falls back to an audio context, closed after the decode', async () => {
    const { FakeAudioContext } = await import('./support/fakeAudio.js')
    installAudioFakes({ '/s/a.wav': 3 })
    installFakeShell({ music_read_audio_meta: () => ({ duration_secs: 3 }) })
    await expect(decodeAudioPath('/s/a.wav')).resolves.toMatchObject({ duration: 3 })
    expect(FakeAudioContext.instances.map((c) => c.closed)).toEqual([true])
  })
})
