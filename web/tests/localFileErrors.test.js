// @vitest-environment node
import { createServer } from 'node:http'
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { localFileFailure, localFileFailureText } from '../src/native/localFileErrors.js'
import { recordingWriter } from '../src/pages/lyric/lyricExport.js'
import { readSong } from '../src/pages/lyric/lyricAudio.js'

const ENGLISH = /[A-Za-z]{2,}/

describe('texts of the local file server refusals', () => {
  it('says every refusal in Chinese, by its status alone', () => {
    for (const [status, said, lead] of [
      [403, "not the program's page", '录制失败'],
      [404, 'not a regular file', '读取失败'],
      [404, 'unknown address', '读取失败'],
      [405, 'method not allowed', '读取失败'],
      [408, '', '读取失败'],
      [411, 'length required', '录制失败'],
      [413, 'too large', '录制失败'],
      [416, 'range not satisfiable', '读取失败'],
      [421, 'unknown host', '读取失败'],
      [431, '', '读取失败'],
      [400, 'Bad Request', '录制失败'],
      [500, 'Internal Server Error', '读取失败'],
    ]) {
      const text = localFileFailureText(status, { lead, said })
      expect(text.startsWith(`${lead}：`), `${status} ${said}`).toBe(true)
      expect(text, `${status} ${said}`).not.toMatch(ENGLISH)
    }
    // Refusals of different causes read differently.
    const texts = [403, 404, 411, 413, 421].map((s) => localFileFailureText(s))
    expect(new Set(texts).size).toBe(texts.length)
  })

  it("shows the recording command's own refusal as it is", () => {
    expect(localFileFailureText(400, { lead: '录制失败', said: '磁盘已满' })).toBe('录制失败：磁盘已满')
  })

  it('says a refusal whose body cannot be read by its status', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    for (const response of [
      { status: 404 },
      { status: 404, text: () => Promise.reject(new TypeError('network error')) },
      {
        status: 404,
        text: () => {
          throw new TypeError('body used already')
        },
      },
    ]) {
      expect((await localFileFailure(response)).message).toBe(localFileFailureText(404))
    }
    vi.restoreAllMocks()
  })
})

describe('pages that read or write through the local file server', () => {
  let server
  let base
  beforeAll(async () => {
    // Answers as the program's server does: a status and its English words.
    server = createServer((req, res) => {
      req.resume()
      req.on('end', () => {
        const [status, text] = req.url.endsWith('.webm') ? [413, 'too large'] : [404, 'not a regular file']
        res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' })
        res.end(text)
      })
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    base = `http://127.0.0.1:${server.address().port}/token`
  })
  afterAll(() => server.close())
  afterEach(() => vi.restoreAllMocks())

  it('show Chinese and log the English', async () => {
    const logged = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const export_ = recordingWriter('/tmp/r.webm', `${base}/tmp/r.webm`).write(Uint8Array.from([1]))
    await expect(export_).rejects.toThrow('录制失败：一次写入的数据过大')
    await expect(readSong(`${base}/tmp/pipe.wav`)).rejects.toThrow(
      '读取失败：文件不存在、已被移走，或不是普通文件',
    )
    const log = logged.mock.calls.flat().join('\n')
    expect(log).toContain('413 too large')
    expect(log).toContain('404 not a regular file')
    expect(log).not.toContain('token')
  })
})
