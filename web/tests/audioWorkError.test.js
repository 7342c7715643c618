// What the user reads when the page's own audio work fails: the step and
// that it may be tried again, the engine's words only in the log.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { reportError } from '../src/frame/errorReporter.js'
import { audioWork, audioWorkError } from '../src/audio/audioWorkError.js'
import { WorkCancelled } from '../src/audio/workCancel.js'

vi.mock('../src/frame/errorReporter.js', () => ({ reportError: vi.fn() }))

const ENGINE = "Out of bounds memory access (evaluating 'dynCall(rawFunction, a1, a2, a3, a4, a5, a6)')"

describe('audio work failures', () => {
  afterEach(() => vi.restoreAllMocks())

  it.each([
    ['analysisReference', new Error(ENGINE), '分析参考曲失败，请重试'],
    ['decode', new DOMException('Decoding failed', 'EncodingError'), '解码音频失败，请重试'],
    ['transcribe', 'RangeError: Array buffer allocation failed', '扒谱失败，请重试'],
    ['mix', new Error(''), '混音失败，请重试'],
  ])('tells a failure of %s by its step and logs the raw text', async (step, thrown, shown) => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(audioWork(step, async () => Promise.reject(thrown))).rejects.toThrow(shown)
    expect(logged.mock.calls.at(-1).join(' ')).toContain(step)
    expect(reportError).toHaveBeenLastCalledWith('audio', thrown, step)
  })

  it('keeps the program’s own Chinese texts and cancelled work as they are, logging neither', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    reportError.mockClear()
    const own = new Error('音频过长（25 分钟），请先剪成 20 分钟以内的片段再试')
    const cancelled = new WorkCancelled()
    expect(audioWorkError('decode', own)).toBe(own)
    expect(audioWorkError('transcribe', cancelled)).toBe(cancelled)
    // Told once: a step's error passed up through another step stays its own.
    const told = audioWorkError('decode', new Error(ENGINE))
    expect(audioWorkError('mix', told)).toBe(told)
    expect(logged).toHaveBeenCalledTimes(1)
    expect(reportError).toHaveBeenCalledTimes(1)
  })
})
