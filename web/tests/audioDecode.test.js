import { afterEach, describe, expect, it } from 'vitest'
import {
  decodeAudioPath,
  decodingContext,
  forgetDecodingContexts,
  MAX_DECODE_SECONDS,
} from '../src/audio/audioDecode.js'
import { installAudioFakes, removeAudioFakes } from './support/fakeAudio.js'
import { installFakeShell, removeFakeShell } from './support/fakeShell.js'

afterEach(() => {
  removeAudioFakes()
  removeFakeShell()
  forgetDecodingContexts()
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

// Closing an audio context stopped its output on the page's thread and held
// it for most of a second: decoding keeps one context and never closes it.
describe('the decoding context', () => {
  it('is made once, kept across decodes and never closed', async () => {
    const { FakeAudioContext } = await import('./support/fakeAudio.js')
    installAudioFakes({ '/s/a.wav': 3, '/s/b.wav': 2 })
    installFakeShell({ music_read_audio_meta: () => ({ duration_secs: 3 }) })
    await expect(decodeAudioPath('/s/a.wav')).resolves.toMatchObject({ duration: 3 })
    await expect(decodeAudioPath('/s/b.wav')).resolves.toMatchObject({ duration: 2 })
    await expect(decodeAudioPath('/s/notes.txt')).rejects.toThrow('无法解码音频')
    expect(FakeAudioContext.instances).toHaveLength(1)
    expect(FakeAudioContext.instances[0].closed).toBe(false)
  })

  it('keeps one context for each rate asked for', () => {
    installAudioFakes({})
    expect(decodingContext(44100)).toBe(decodingContext(44100))
    expect(decodingContext()).not.toBe(decodingContext(44100))
  })
})
