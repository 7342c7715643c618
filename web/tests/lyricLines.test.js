import { describe, expect, it } from 'vitest'
import {
  currentLineAt,
  deleteLine,
  isRealLyric,
  isRepetitiveNoise,
  mergeWithNext,
  preciseTime,
  respreadWords,
  shortTime,
  shouldAppendLiveLine,
  visibleLines,
  withoutExtension,
} from '../src/pages/lyric/lyricLines.js'

const line = (text, start = 0, end = 1, words = []) => ({ text, start, end, words })

describe('which lines are lyrics', () => {
  it.each([
    ['我们一起唱', true],
    ['  ', false],
    ['Thank you', false],
    ['THANK YOU', false],
    ['thank you for the night', true],
    ['Thanks for watching', false],
    ['subtitles by someone', false],
    ['Subtitle', false],
    ['subtitles are fine here', true],
    ['Lyrics', false],
    ['English Lyrics!!', false],
    ['中文歌词。。', false],
    ['song lyrics . !', false],
    ['lyrics of my life', true],
    ['zither harp', false],
    ['Zither  Harp', false],
    ['guzheng', false],
    ['blank_audio', false],
    ['BLANK AUDIO', false],
    ['blank audio now', true],
    ['la la la la la la', false],
    ['la la la la la', true],
    ['oh yeah oh yeah oh yeah oh yeah oh yeah oh yeah', false],
    ['oh yeah oh yeah oh yeah baby', true],
  ])('%j -> %s', (text, real) => {
    expect(isRealLyric(line(text))).toBe(real)
  })

  it('counts only letter runs as tokens of noise', () => {
    expect(isRepetitiveNoise('na, na! na... na na na')).toBe(true)
    expect(isRepetitiveNoise("don't don't don't don't don't dont")).toBe(false)
    expect(isRepetitiveNoise('啦啦啦啦啦啦啦')).toBe(false)
  })
})

describe('shown lines', () => {
  it('hides the third consecutive repeat, and deleting a shown one reveals it', () => {
    const lines = [line('Hey  Ya'), line('hey ya'), line(' HEY YA '), line('thank you'), line('next')]
    expect(visibleLines(lines).map((s) => s.index)).toEqual([0, 1, 4])
    deleteLine(lines, 0)
    expect(visibleLines(lines).map((s) => s.index)).toEqual([0, 1, 3])
  })

  it('counts repeats across a hidden non-lyric line', () => {
    const lines = [line('go'), line('thank you'), line('go'), line('go')]
    expect(visibleLines(lines).map((s) => s.index)).toEqual([0, 2])
  })

  it('finds the current line by start inclusive, end exclusive', () => {
    const shown = visibleLines([line('a', 0, 2), line('b', 2, 4)])
    expect(currentLineAt(shown, 2)?.index).toBe(1)
    expect(currentLineAt(shown, 4)).toBeNull()
  })
})

describe('words spread over a line', () => {
  it.each([
    ['你好，世界！', ['你', '好', '世', '界']],
    ['hello  big world', ['hello', 'big', 'world']],
    ['我 love 你', ['我', 'l', 'o', 'v', 'e', '你']],
  ])('%j', (text, words) => {
    const l = respreadWords(line('', 10, 12), text)
    expect(l.text).toBe(text)
    expect(l.words.map((w) => w.w)).toEqual(words)
    expect(l.words[0].start).toBe(10)
    expect(l.words[l.words.length - 1].end).toBeCloseTo(12)
    const step = 2 / words.length
    l.words.forEach((w, i) => {
      expect(w.start).toBeCloseTo(10 + i * step)
      expect(w.end).toBeCloseTo(10 + (i + 1) * step)
    })
  })

  it('gives a line without length a span of 0.05 s', () => {
    const l = respreadWords(line('', 3, 2), 'a b')
    expect(l.words.map((w) => [w.start, w.end])).toEqual([
      [3, 3.025],
      [3.025, 3.05],
    ])
  })
})

describe('live lines', () => {
  it.each([
    ['a new line', line('b', 1.0), true],
    ['the same text 0.03 s later', line('a', 1.03), false],
    ['the same text 0.05 s later', line('a', 1.05), true],
    ['a non-lyric', line('Thank You', 5), false],
  ])('%s', (_name, next, kept) => {
    expect(shouldAppendLiveLine([line('a', 1.0)], next)).toBe(kept)
  })
})

describe('line commands', () => {
  it.each([
    [1, ['a', 'c'], 1],
    [2, ['a', 'b'], 1],
  ])('deleting line %i selects the line now at its place', (i, left, selected) => {
    const lines = [line('a'), line('b'), line('c')]
    expect(deleteLine(lines, i)).toBe(selected)
    expect(lines.map((l) => l.text)).toEqual(left)
  })

  it('deleting the only line selects none', () => {
    expect(deleteLine([line('a')], 0)).toBe(-1)
  })

  it('merges with the next line: texts joined, larger end, words by start', () => {
    const lines = [
      line('ab', 0, 5, [{ w: 'b', start: 3, end: 4 }]),
      line('cd', 1, 4, [{ w: 'c', start: 1, end: 2 }]),
      line('e'),
    ]
    expect(mergeWithNext(lines, 0)).toBe(true)
    expect(lines).toHaveLength(2)
    expect(lines[0]).toMatchObject({ text: 'abcd', end: 5 })
    expect(lines[0].words.map((w) => w.w)).toEqual(['c', 'b'])
    expect(mergeWithNext(lines, 1)).toBe(false)
  })
})

describe('time texts', () => {
  it.each([
    [0, '0:00', '0:00.0'],
    [7.5, '0:07', '0:07.5'],
    [65.3, '1:05', '1:05.3'],
    [59.96, '0:59', '1:00.0'],
    [600, '10:00', '10:00.0'],
    [-3, '0:00', '0:00.0'],
  ])('%d s', (t, short, precise) => {
    expect(shortTime(t)).toBe(short)
    expect(preciseTime(t)).toBe(precise)
  })

  it('drops only the last extension of a name', () => {
    expect(withoutExtension('my.song.mp3')).toBe('my.song')
    expect(withoutExtension('歌')).toBe('歌')
  })
})
