import { describe, expect, it } from 'vitest'
import {
  analyzeFootageItem,
  labelFrames,
  measurePixels,
  splitShots,
} from '../src/pages/lyric/footageShots.js'
import {
  buildStoryboard,
  footageSummary,
  libraryState,
  pickInPoint,
  rankShots,
  replaceShot,
  storyboardClips,
  storyboardCuts,
} from '../src/pages/lyric/storyboard.js'

const frame = (time, o = {}) => ({
  time,
  motion: 0,
  brightness: 0.1,
  lights: 0,
  glint: 0.1,
  thumb: `f${time}`,
  ...o,
})
const shot = (id, kind, o = {}) => ({
  id,
  path: `/v/${id}.mp4`,
  name: `${id}.mp4`,
  duration: 30,
  frames: [frame(0)],
  highlight: 1,
  motion: 0.1,
  brightness: 0.3,
  thumb: '',
  kind,
  flicker: 0,
  eventStart: 0,
  eventEnd: 2,
  ...o,
})

function rgba(pixels) {
  return Uint8ClampedArray.from(pixels.flatMap(([r, g, b]) => [r, g, b, 255]))
}

describe('frame measures', () => {
  it('reads brightness, lights, the 97th-percentile glint and motion against the previous frame', () => {
    const dark = Array.from({ length: 100 }, () => [10, 10, 10])
    const lit = dark.map((p, i) => (i < 5 ? [255, 255, 255] : p))
    const a = measurePixels(rgba(dark), null)
    const b = measurePixels(rgba(lit), a.pixels)
    expect(a).toMatchObject({ motion: 0, lights: 0 })
    expect(a.brightness).toBeCloseTo(10 / 255)
    // 5 % of the pixels are white: the 97th percentile peak is white.
    expect(b.glint).toBe(1)
    expect(b.lights).toBeCloseTo(0.45)
    expect(b.motion).toBeCloseTo((5 * 245 * 1.65) / 100 / 255)
  })

  it('labels a glint of 0.8 as strobe (lights 0.4), bright frames as lights, dark still ones calm', () => {
    const labels = labelFrames([
      frame(0),
      frame(1, { glint: 0.8 }),
      frame(2, { brightness: 0.45, glint: 0.8 }),
      frame(3, { brightness: 0.45, glint: 0.8 }),
      frame(4, { brightness: 0.45, glint: 0.8 }),
      frame(5),
    ]).map((f) => f.label)
    expect(labels[1]).toBe('strobe')
    expect(labels[0]).toBe('calm')
    expect(
      labelFrames([frame(0, { brightness: 0.5, glint: 0.3 }), frame(1, { brightness: 0.5, glint: 0.3 })])[1]
        .label,
    ).toBe('lights')
  })
})

describe('shots', () => {
  it('cuts a dark still video into one calm shot per 14 s, each shown by its middle frame', () => {
    const frames = Array.from({ length: 70 }, (_, i) => frame(i * 0.5))
    const shots = splitShots('/v/a.mp4', 'a.mp4', 35, frames)
    expect(shots.map((s) => [s.eventStart, s.kind])).toEqual([
      [0, 'calm'],
      [14, 'calm'],
      [28, 'calm'],
    ])
    expect(shots[0].highlight).toBe(7)
    expect(shots[2].eventEnd).toBe(35)
    expect(shots.map((s) => s.id)).toEqual(['/v/a.mp4#0', '/v/a.mp4#1', '/v/a.mp4#2'])
  })

  it('starts a shot at a jump in motion and at a change of label', () => {
    const frames = [
      frame(0),
      frame(0.5),
      frame(1, { motion: 0.5 }),
      frame(1.5),
      frame(2, { glint: 0.9 }),
      frame(2.5, { glint: 0.9 }),
    ]
    const shots = splitShots('/v/b.mp4', 'b', 3, frames)
    expect(shots.map((s) => s.eventStart)).toEqual([0, 1, 2])
    expect(shots[2].kind).toBe('strobe')
    expect(shots[2].highlight).toBe(2)
  })

  it('makes one empty calm shot of a video without usable frames', () => {
    expect(splitShots('/v/c.mp4', 'c', 1.5, [frame(9)])).toEqual([
      expect.objectContaining({ id: '/v/c.mp4#0', frames: [], brightness: 0.5, eventEnd: 1.5, kind: 'calm' }),
    ])
  })

  it('measures an indexed item in order, each frame against the one before', async () => {
    const seen = []
    const measure = async (url, previous) => {
      seen.push([url, previous])
      return { motion: 0, brightness: 0.1, lights: 0, glint: 0.1, pixels: url }
    }
    const item = {
      path: '/v/d.mp4',
      name: 'd',
      duration: 2,
      frames: [
        { time: 0, path: 'a.jpg' },
        { time: 0.5, path: 'b.jpg' },
      ],
    }
    const shots = await analyzeFootageItem(item, (p) => `url:${p}`, measure)
    expect(seen).toEqual([
      ['url:a.jpg', null],
      ['url:b.jpg', 'url:a.jpg'],
    ])
    expect(shots[0].frames.map((f) => f.thumb)).toEqual(['a.jpg', 'b.jpg'])
  })
})

describe('in points', () => {
  it.each([
    [1, 5, 2, 0],
    [2.2, 1, 2.2, 0],
    [10, 9, 2, 8],
    [10, -1, 2, 0],
    [10, 3, 0.05, 3],
    [-4, 3, 1, 0],
  ])('source %d, wanted %d, length %d -> %d', (source, wanted, length, expected) => {
    expect(pickInPoint(source, wanted, length)).toBeCloseTo(expected)
  })
})

describe('storyboard', () => {
  const sections = [
    { id: 'sec-0', kind: 'verse', start: 0, end: 10 },
    { id: 'sec-1', kind: 'chorus', start: 10, end: 16 },
  ]

  it('cuts at sections and highlights, moved to near line starts, dropping points too close', () => {
    const cuts = storyboardCuts(
      16,
      sections,
      [
        { time: 12, on: true },
        { time: 12.3, on: true },
        { time: 5, on: false },
      ],
      [{ start: 9.8 }],
    )
    expect(cuts).toEqual([
      { start: 0, end: 9.8, hot: false },
      { start: 9.8, end: 12, hot: true },
      { start: 12, end: 16, hot: true },
    ])
    expect(storyboardCuts(0.3, [], [], [])).toEqual([{ start: 0, end: 0.3, hot: false }])
  })

  it('fills a 6 s chorus with strobe, strobe, then the calm shot, and starts the next segment on the least used', () => {
    const shots = [
      shot('calm', 'calm'),
      shot('s1', 'strobe', { flicker: 0.5 }),
      shot('s2', 'strobe', { flicker: 0.2 }),
    ]
    const pics = buildStoryboard({
      duration: 10,
      sections: [
        { kind: 'chorus', start: 0, end: 6 },
        { kind: 'verse', start: 6, end: 10 },
      ],
      highlights: [],
      lines: [],
      shots,
    })
    expect(pics.map((p) => [p.shotId, p.start, p.end])).toEqual([
      ['s1', 0, 2],
      ['s2', 2, 4],
      ['calm', 4, 6],
      ['calm', 6, 8],
      ['s2', 8, 10],
    ])
    expect(pics[0].reason).toBe('爆闪 2.0 秒 · 对准高能量')
    expect(pics[3].reason).toBe('静场 2.0 秒 · 跟在低能量 · 轮流再用')
    expect(pics[0].candidateIds).toEqual(['s2', 'calm'])
    expect(pics.map((p) => p.id)).toEqual(['pic-0', 'pic-1', 'pic-2', 'pic-3', 'pic-4'])
  })

  it('is empty without shots or without a duration', () => {
    const args = { duration: 10, sections: [], highlights: [], lines: [], shots: [] }
    expect(buildStoryboard(args)).toEqual([])
    expect(buildStoryboard({ ...args, duration: 0, shots: [shot('a', 'calm')] })).toEqual([])
  })

  it('ranks by uses, kind, previous shot, then score', () => {
    const shots = [
      shot('a', 'calm', { motion: 0.9 }),
      shot('b', 'calm', { motion: 0.1 }),
      shot('c', 'lights'),
    ]
    expect(rankShots(shots, new Map(), false, null).map((s) => s.id)).toEqual(['b', 'a', 'c'])
    expect(rankShots(shots, new Map(), false, 'b').map((s) => s.id)).toEqual(['a', 'b', 'c'])
    expect(rankShots(shots, new Map([['b', 1]]), true, null).map((s) => s.id)).toEqual(['c', 'a', 'b'])
  })

  it('replaces a shot and puts the old one first among the candidates', () => {
    const pic = {
      id: 'pic-0',
      start: 0,
      end: 2,
      shotId: 'a',
      inPoint: 0,
      reason: '',
      score: 0,
      candidateIds: ['b', 'c', 'd'],
    }
    const next = replaceShot(pic, shot('c', 'strobe', { duration: 1, highlight: 0.5, motion: 0.7 }))
    expect(next).toMatchObject({
      shotId: 'c',
      inPoint: 0,
      reason: '手动换上的镜头',
      score: 0.7,
      candidateIds: ['a', 'b', 'd'],
    })
  })
})

describe('export clips', () => {
  const shots = [shot('a', 'calm', { duration: 1 }), shot('b', 'calm', { duration: 10 })]

  it('fills gaps over 0.12 s and the tail with black, loops short sources from 0', () => {
    const clips = storyboardClips(
      12,
      [
        { start: 3.1, end: 5, shotId: 'b', inPoint: 9.5 },
        { start: 0, end: 3, shotId: 'a', inPoint: 0.5 },
        { start: 6, end: 8, shotId: 'gone', inPoint: 0 },
      ],
      shots,
    )
    expect(clips).toEqual([
      { path: '/v/a.mp4', inPoint: 0, duration: 3, sourceDuration: 1 },
      {
        path: '/v/b.mp4',
        inPoint: expect.closeTo(8.1),
        duration: expect.closeTo(1.9),
        sourceDuration: expect.closeTo(1.9),
      },
      { path: '', inPoint: 0, duration: 1, sourceDuration: 1 },
      { path: '', inPoint: 0, duration: 2, sourceDuration: 2 },
      { path: '', inPoint: 0, duration: 4, sourceDuration: 4 },
    ])
  })
})

describe('library state and summary', () => {
  const videoShots = (path, duration, times) => [
    shot(path, 'calm', { path, duration, frames: times.map((t) => frame(t)), highlight: times[0] ?? 0 }),
  ]

  it.each([
    ['frames only at the head of a long video', videoShots('/v/h', 60, [0, 0.5, 1, 1.5]), 'head'],
    ['frames 1.5 s apart', videoShots('/v/s', 6, [0, 1.5, 3, 4.5]), 'sparse'],
    ['dense frames over the whole video', videoShots('/v/d', 2, [0, 0.5, 1, 1.5]), 'fine'],
  ])('%s', (_name, shots, expected) => {
    const state = libraryState(shots)
    expect(state.headOnly).toBe(expected === 'head')
    expect(state.sparse).toBe(expected === 'sparse')
    const text = footageSummary(shots, [])
    if (expected === 'head') expect(text).toBe('1 条素材只抽到了开头。请重新打开客户端，再点一次自动分镜。')
    if (expected === 'sparse') expect(text).toContain('抽帧还比较稀')
    if (expected === 'fine') expect(text).toBe('1 条素材里有 0 段灯光或爆闪，分镜时长跟着这些起伏和音乐走')
  })

  it('says shots are reused when pictures outnumber them', () => {
    const shots = [
      shot('a', 'strobe', { path: '/v/x', duration: 2 }),
      shot('b', 'lights', { path: '/v/x', duration: 2 }),
    ]
    const pics = [{ shotId: 'a' }, { shotId: 'b' }, { shotId: 'a' }]
    expect(footageSummary(shots, pics)).toBe(
      '1 条素材里有 2 个不同画面。用完一遍之后按顺序轮流再用，不会卡在同一张。',
    )
    expect(footageSummary(shots, pics.slice(0, 2))).toBe(
      '1 条素材里有 2 段灯光或爆闪，分镜时长跟着这些起伏和音乐走',
    )
  })
})
