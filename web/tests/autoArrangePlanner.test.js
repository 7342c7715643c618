// The library planner: pack ranking, candidates per role, kits and the
// drum grid, on small hand-made indexes.
import { describe, expect, it } from 'vitest'
import {
  buildDrumGrid,
  chooseSamples,
  isKitLike,
  isLoopLike,
  packStyle,
  pickKits,
  rankPacks,
  styleScores,
  vocalEvent,
} from '../src/pages/arrange/auto/packPlanner.js'

let serial = 0
function item(relpath, fields = {}) {
  const pack = relpath.split('/')[0]
  return {
    id: String(++serial),
    relpath,
    pack,
    genre: '',
    type: 'unknown',
    key_name: null,
    key_pc: null,
    scale: null,
    bpm: null,
    is_loop: 'one_shot',
    size: 100_000,
    mtime: 0,
    ext: 'wav',
    ...fields,
  }
}

const analysis = (fields = {}) => ({
  bpm: 128,
  key: 9,
  mode: 'minor',
  barCount: 16,
  energyByBar: [],
  sections: [],
  texture: { brightness: 0.6 },
  durationSec: 30,
  ...fields,
})

describe('style and pack ranking', () => {
  it.each([
    [128, 0.6, { vinahouse: 10, ghouse: 7, deephouse: 6.5 }],
    [123, 0.2, { deephouse: 10 }],
    [140, 0.9, { vinahouse: 12.4, ghouse: 7, dubstep: 5 }],
    [90, 0.1, { rnb: 6, deephouse: 2 }],
  ])('%s BPM, brightness %s', (bpm, brightness, want) => {
    const got = styleScores(analysis({ bpm, texture: { brightness } }))
    expect(Object.keys(got).sort()).toEqual(Object.keys(want).sort())
    for (const [k, v] of Object.entries(want)) expect(got[k]).toBeCloseTo(v, 9)
  })

  it.each([
    ['VinaHouse B 2', 'vinahouse'],
    ['VBK Collection - G House - Vol.1', 'ghouse'],
    ['Future G-House', 'ghouse'],
    ['Deep House Vol 1', 'deephouse'],
    ['Dubstep Vol 1', 'dubstep'],
    ['R&B Things', 'rnb'],
    ['A Very Long Pack Name Beyond Limits', 'a very long pack name be'],
  ])('pack style of %s', (pack, style) => expect(packStyle(pack)).toBe(style))

  it('scores packs by style, tempo fit and size, skipping vocal and role-less items', () => {
    const items = [
      item('Deep House Vol 1/Kick.wav', { type: 'kick' }),
      item('VinaHouse B 2/Kick.wav', { type: 'kick', bpm: 128 }),
      item('VinaHouse B 2/Vocal Kick.wav', { type: 'kick' }),
      item('Vol 1/Fill.wav', { type: 'fill' }),
      item('Vol 1/Kick.wav', { type: 'kick' }),
      item('Vol 2/Kick.wav', { type: 'kick' }),
    ]
    const ranked = rankPacks(analysis(), items)
    expect(ranked.map((r) => r.pack)).toEqual(['VinaHouse B 2', 'Deep House Vol 1', 'Vol 1', 'Vol 2'])
    expect(ranked[0].score).toBeCloseTo((10 + 6) / 8, 9)
    expect(ranked[1].score).toBeCloseTo((6.5 + 1) / 8, 9)
    // Equal scores keep the order in which the packs first appeared.
    expect(ranked[2].score).toBe(ranked[3].score)
  })
})

describe('text tests', () => {
  it.each([
    ['Vol 1/Loops/Kick.wav', 'one_shot', true],
    ['Vol 1/Drum_loop/Kick.wav', 'unknown', true],
    ['Vol 1/Loop Shots/Kick.wav', 'unknown', false],
    ['Vol 1/Cut Loops/Kick.wav', 'loop', true],
    ['Vol 1/Loopy/Kick.wav', 'unknown', false],
  ])('loop-like %s (%s)', (rel, isLoop, want) =>
    expect(isLoopLike(item(rel, { is_loop: isLoop }))).toBe(want),
  )

  it.each([
    ['Vol 1/Drum Kit/Snare.wav', true],
    ['Vol 1/Full  Drums/Snare.wav', true],
    ['Vol 1/Tops/Hat.wav', true],
    ['Vol 1/Stops/Hat.wav', false],
    ['Vol 1/Snare.wav', false],
  ])('kit-like %s', (rel, want) => expect(isKitLike(item(rel))).toBe(want))
})

describe('chooseSamples', () => {
  it('keeps kit-like, loop-like and vocal-like items out of the drums', () => {
    const items = [
      item('Vol 1/Drum Kit/Snare 1.wav', { type: 'snare' }),
      item('Vol 1/Snare Loops/Snare 2.wav', { type: 'snare', is_loop: 'loop' }),
      item('Vol 1/Vox Snare.wav', { type: 'snare' }),
      item('Vol 1/Snare 3.wav', { type: 'snare' }),
      item('Vol 1/Open Hat/Hat.wav', { type: 'hat_closed' }),
      item('Vol 1/Ride.wav', { type: 'hat_open' }),
    ]
    const c = chooseSamples(items, '/lib/', analysis(), '', 8)
    expect(c.snare.map((x) => x.relpath)).toEqual(['Vol 1/Snare 3.wav'])
    expect(c.snare[0].absPath).toBe('/lib/Vol 1/Snare 3.wav')
    expect(c.hat_closed).toEqual([])
    expect(c.hat_open).toEqual([])
    expect(Object.keys(c)).toHaveLength(12)
  })

  it('scores by pack, tempo, key, shape and size', () => {
    const a = analysis({ bpm: 128, key: 9 })
    const items = [
      item('Vol 1/Bass A.wav', { type: 'bass', key_pc: 9, bpm: 128, size: 300_000 }),
      item('Vol 1/Sub B.wav', { type: 'bass', key_pc: 3, is_loop: 'unknown', size: 2_000_000 }),
    ]
    const c = chooseSamples(items, '/lib', a, 'Vol 1', 8)
    // 40 + 25 chosen + 18 tempo + 16 key + 10 one-shot + 6 small
    expect(c.bass[0].score).toBeCloseTo(115, 9)
    // 40 + 25 + key distance 6: 0 + 8 "sub" − 20 large + 14 "sub"
    expect(c.bass[1].score).toBeCloseTo(67, 9)
  })

  it('falls back from the chosen pack to every eligible item of the role', () => {
    const items = [
      item('Vol 1/Kick.wav', { type: 'kick' }),
      item('Vol 2/Clap.wav', { type: 'clap' }),
      item('Deep House Vol 1/Clap.wav', { type: 'clap' }),
    ]
    const c = chooseSamples(items, '/lib', analysis(), 'Vol 1', 8)
    expect(c.kick.map((x) => x.pack)).toEqual(['Vol 1'])
    expect(c.clap.map((x) => x.pack)).toEqual(['Vol 2', 'Deep House Vol 1'])
    expect(c.clap[0].score).toBe(c.clap[1].score)
  })

  it('finds vocal takes of any type when no vocal item is eligible, and honours the limit', () => {
    const items = [
      item('Vol 1/干声/Hook.wav', { type: 'unknown', size: 5_000_000 }),
      item('Vol 1/Adlib 1.wav', { type: 'unknown', size: 13_000_000 }),
      ...Array.from({ length: 12 }, (_, i) => item(`Vol 1/Kick ${i}.wav`, { type: 'kick' })),
    ]
    const c = chooseSamples(items, '/lib', analysis(), '', 8)
    expect(c.vocal.map((x) => x.relpath)).toEqual(['Vol 1/干声/Hook.wav'])
    expect(c.kick).toHaveLength(8)
  })
})

describe('pickKits', () => {
  const cand = (relpath) => item(relpath, { type: 'synth', absPath: `/lib/${relpath}` })
  it('takes keyword matches first, then positions', () => {
    const synth = [cand('Vol 1/Saw A.wav'), cand('Vol 1/Piano B.wav'), cand('Vol 1/Super-Saw C.wav')]
    const k = pickKits({ synth, pad: [], bass: [cand('Vol 1/808.wav')] })
    expect(k.lead.relpath).toBe('Vol 1/Super-Saw C.wav')
    expect(k.stab.relpath).toBe('Vol 1/Piano B.wav')
    expect(k.pluck.relpath).toBe('Vol 1/Super-Saw C.wav')
    expect(k.pad).toBeNull()
    expect(k.bass.relpath).toBe('Vol 1/808.wav')
  })
  it('is empty without candidates', () => {
    expect(pickKits({})).toEqual({ lead: null, stab: null, pluck: null, pad: null, bass: null })
  })
})

describe('buildDrumGrid', () => {
  const kick = { absPath: '/lib/Vol 1/Kick.wav' }
  const snare = { absPath: '/lib/Vol 1/Snare.wav' }
  const hat = { absPath: '/lib/Vol 1/Hat.wav' }

  it.each([
    [4, 8],
    [300, 192],
    [16.4, 16],
    [undefined, 8],
  ])('bars %s give %s bars', (bars, n) => {
    const events = buildDrumGrid(analysis(), { kick: [kick] }, bars)
    expect(events).toHaveLength(n * 4)
  })

  it('lays the step pattern with section levels and energy', () => {
    const a = analysis({
      bpm: 120,
      energyByBar: [1, 0.2],
      sections: [{ role: 'peak', startBar: 0, barCount: 1 }],
    })
    const events = buildDrumGrid(a, { kick: [kick], snare: [snare], hat_closed: [hat] }, 8)
    const bar0 = events.slice(0, 10)
    expect(bar0.map((e) => e.role)).toEqual([
      ...Array(4).fill('kick'),
      'clap',
      'clap',
      ...Array(4).fill('hat_closed'),
    ])
    expect(bar0.map((e) => e.time)).toEqual([0, 0.5, 1, 1.5, 0.5, 1.5, 0.25, 0.75, 1.25, 1.75])
    expect(bar0[0]).toEqual({
      role: 'kick',
      stem: 'drums',
      path: kick.absPath,
      time: 0,
      volume: 1,
      playbackRate: 1,
      duration: 0.42,
      sourceOffset: 0,
    })
    expect(bar0[4].path).toBe(snare.absPath) // a snare stands in for the clap
    expect(bar0[4].duration).toBeCloseTo(0.38, 9)
    expect(bar0[6].volume).toBeCloseTo(0.55 * 0.7, 9)
    expect(bar0[6].duration).toBeCloseTo(0.14, 9) // min(0.14, 0.125 × 1.85)
    // Bar 1: no section, energy 0.2 → "low" 0.62.
    expect(events[10].volume).toBeCloseTo(0.62 * (0.75 + 0.2 * 0.25), 9)
    // Beyond the analysis: energy 0.4 assumed for the role ("rise"), the last bar's for the level.
    expect(events[20].volume).toBeCloseTo(0.82 * (0.75 + 0.2 * 0.25), 9)
  })

  it('makes nothing without drum samples', () => {
    expect(buildDrumGrid(analysis(), { synth: [kick] }, 8)).toEqual([])
  })

  it('vocalEvent appends the whole vocal at least a second long', () => {
    const events = vocalEvent([], '/stems/vocals.wav', 0.3, 0.92)
    expect(events).toEqual([
      {
        role: 'vocal',
        stem: 'melody',
        path: '/stems/vocals.wav',
        time: 0,
        volume: 0.92,
        playbackRate: 1,
        duration: 1,
        sourceOffset: 0,
      },
    ])
  })
})
