import { describe, expect, it } from 'vitest'
import { blurRgba, boxRadii } from '../src/pages/lyric/coverBackdrop.js'
import { coverPlacement, frameDrive, stageSize } from '../src/pages/lyric/lyricFrame.js'
import { layoutLyricLine, lineWords, rowPlacement, wordMotion } from '../src/pages/lyric/lyricLineDraw.js'

// A text measure of fixed advance: 0.55 em a character, 0.25 em a space.
function measure(text, font) {
  const size = Number(/ ([\d.]+)px /.exec(font)[1])
  return text === ' ' ? 0.25 * size : 0.55 * size * [...text].length
}
const words = (list) => list.map((w, i) => ({ w, start: i, end: i + 1 }))

describe('line layout', () => {
  it('shrinks a 20-word English line in 10 % steps from 53.28 px until it fits two rows', () => {
    const layout = layoutLyricLine(words(new Array(20).fill('hello')), 1280, 720, measure)
    expect(layout.size).toBeCloseTo(53.28 * 0.9 ** 4)
    expect(layout.rows).toHaveLength(2)
    layout.rows.forEach((r) => expect(r.width).toBeLessThanOrEqual(1126.4))
    expect(layout.font).toMatch(/^700 [\d.]+px "Bahnschrift"/)
  })

  it('stops shrinking once the size is at most 4 % of the height', () => {
    const layout = layoutLyricLine(words(new Array(20).fill('x'.repeat(60))), 1280, 720, measure)
    expect(layout.size).toBeCloseTo(53.28 * 0.9 ** 6)
    expect(layout.size).toBeLessThanOrEqual(28.8)
  })

  it('sets CJK lines larger, bolder, with a small gap instead of a space', () => {
    const layout = layoutLyricLine(words(['我', '爱', '你']), 1280, 720, measure)
    expect(layout.size).toBeCloseTo(64.8)
    expect(layout.gap).toBeCloseTo(0.04 * 64.8)
    expect(layout.font).toMatch(/^800 .*"Noto Sans CJK SC"/)
    expect(layout.rows[0].items.map((i) => i.x)).toEqual([0, expect.closeTo(38.23), expect.closeTo(76.46)])
  })

  it('breaks rows greedily and never leaves a word alone on an empty row', () => {
    const layout = layoutLyricLine(words(['a'.repeat(40), 'b'.repeat(40)]), 1280, 720, measure)
    expect(layout.rows.map((r) => r.items.map((i) => i.index))).toEqual([[0], [1]])
  })

  it('uses the line text as one word when it has no words', () => {
    expect(lineWords({ text: 'hi there', start: 1, end: 2, words: [] })).toEqual([
      { w: 'hi there', start: 1, end: 2 },
    ])
  })

  it.each([
    ['centred', 1, 50, 720, 360, 360],
    ['kept a row height from the top', 1, 50, 720, 10, 72.5],
    ['kept above the bottom', 2, 50, 720, 700, 720 - 145 - 0.15 * 72.5],
  ])('rows are %s', (_name, rows, size, h, centre, first) => {
    expect(rowPlacement(rows, size, h, centre).first).toBeCloseTo(first)
  })
})

describe('word animation', () => {
  it('hides a word before its start and pops it in, settling at full size after 0.28 s', () => {
    expect(wordMotion(-0.01, 1, 0, 50, 0).pop).toBe(0)
    expect(wordMotion(0, 1, 0, 50, 0).pop).toBeLessThanOrEqual(0.04)
    expect(wordMotion(0.01, 1, 0, 50, 0).pop).toBeGreaterThan(0.04)
    const mid = wordMotion(0.2, 1, 0, 50, 0)
    expect(mid.pop).toBeGreaterThan(1) // overshoot
    const settled = wordMotion(0.28, 1, 1, 50, 0)
    expect(settled).toMatchObject({ pop: 1, drop: 0 })
    expect(settled.tilt).toBeGreaterThan(0)
    expect(wordMotion(0.28, 1, 2, 50, 0).tilt).toBeLessThan(0)
  })

  it('swells while the word is sung and grows with a hit', () => {
    expect(wordMotion(0.5, 1, 0, 50, 0).scale).toBeCloseTo(1.08)
    expect(wordMotion(1.5, 1, 0, 50, 0).scale).toBe(1)
    expect(wordMotion(1.5, 1, 0, 50, 1).scale).toBeCloseTo(1.05)
  })
})

describe('stage and cover', () => {
  it.each([
    [1600, 900, 1600, 900],
    [1000, 300, 533, 300],
    [640, 1000, 640, 360],
    [1, 1, 2, 2],
  ])('host %i x %i -> stage %i x %i', (w, h, sw, sh) => {
    expect(stageSize(w, h)).toEqual({ width: sw, height: sh })
  })

  it('shrinks the cover and lifts it to the top while a line shows', () => {
    expect(coverPlacement(1280, 720, false)).toMatchObject({ side: 0.62 * 720, y: (720 - 0.62 * 720) / 2 })
    const withLine = coverPlacement(1280, 720, true)
    expect(withLine).toMatchObject({ side: 0.46 * 720, y: 0.08 * 720 })
    expect(withLine.lineY).toBeCloseTo(Math.min(0.84 * 720, 0.08 * 720 + 0.46 * 720 + 72))
  })

  it('keeps the glow moving without audio features', () => {
    expect(frameDrive(null, 10)).toMatchObject({ travel: 0.8, hit: 0, drive: { amp: 0.28, low: 0.3 } })
  })
})

describe('hand-made blur', () => {
  it('picks three boxes whose variance matches a 14 px Gaussian', () => {
    const radii = boxRadii(14)
    const variance = radii.reduce((s, r) => s + ((2 * r + 1) ** 2 - 1) / 12, 0)
    expect(Math.sqrt(variance)).toBeCloseTo(14, 0)
  })

  it('spreads a bright point like a Gaussian and keeps the total light', () => {
    const w = 201
    const h = 1
    const data = new Uint8ClampedArray(w * h * 4)
    data[100 * 4] = 255
    data[100 * 4 + 3] = 255
    // Float math keeps the sum; compare on a float copy of the same routine.
    const float = new Float32Array(data)
    blurRgba(float, w, h, 14)
    const red = Array.from({ length: w }, (_, x) => float[x * 4])
    const total = red.reduce((a, b) => a + b, 0)
    expect(total).toBeCloseTo(255, 0)
    const sd = Math.sqrt(red.reduce((s, v, x) => s + v * (x - 100) ** 2, 0) / total)
    expect(sd).toBeCloseTo(14, 0)
    expect(red[100]).toBeGreaterThan(red[110])
  })
})
