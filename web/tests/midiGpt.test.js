// The MIDI model page's rules: settings held to their limits, pitches put
// into the key and the track's range, the sequence of requests (windows
// times tracks, each window's score passed forward) and the conversion of
// the assembled score to seconds.
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  generationPlan,
  normaliseTracks,
  windowFor,
  defaultTracks,
} from '../src/pages/ai/midigpt/midiGptSettings.js'
import { placePitch, scoreToMidi, tempoOf } from '../src/pages/ai/midigpt/midiGptScore.js'
import { checkMidiGptHealth, generateMidiGpt, midiGptRequest } from '../src/pages/ai/midigpt/midiGptClient.js'

afterEach(() => vi.unstubAllGlobals())

describe('pitch placement', () => {
  it.each([
    // pitch, root, mode, range → placed
    [64, 0, 'minor', 0, 127, 63], // E in C minor is E flat
    [65, 2, 'major', 0, 127, 64], // F between E and F sharp in D major: the earlier step
    [61, 0, 'major', 0, 127, 60],
    [66, 0, 'minor', 0, 127, 65], // F sharp: F and G are equally near, F comes first
    [40, 0, 'minor', 60, 88, 63], // Melody range: snapped (E→E flat), then up two octaves
    [100, 0, 'minor', 28, 52, 51], // far above Bass: folded down by octaves
    [30, 0, 'major', 50, 55, 53], // F sharp snaps to F, then up into a narrow range
    [30, 0, 'major', 56, 60, 56], // no octave of F fits: held at the range's edge
  ])('%i in root %i %s within %i..%i becomes %i', (pitch, root, mode, lo, hi, placed) => {
    expect(placePitch(pitch, root, mode, lo, hi)).toBe(placed)
  })
})

describe('settings', () => {
  it('normalises the tracks', () => {
    const tracks = normaliseTracks([
      { name: 'A', enabled: true, instrument: 1, maxPolyphony: 9, pitchMin: 80, pitchMax: 60 },
      { name: 'B', enabled: false, instrument: 2, maxPolyphony: 1, pitchMin: 0, pitchMax: 127 },
      { name: 'C', enabled: true, instrument: 3, maxPolyphony: 'x', pitchMin: -5, pitchMax: 300.4 },
    ])
    expect(tracks.map((t) => [t.name, t.maxPolyphony, t.pitchMin, t.pitchMax])).toEqual([
      ['A', 6, 60, 80],
      ['C', 1, 0, 127],
    ])
    expect(() => normaliseTracks([{ ...defaultTracks()[0], enabled: false }])).toThrow('请至少启用一条生成轨')
  })

  it('holds bars, window, tempo and temperature to their limits', () => {
    const plan = (o) => generationPlan({ tracks: defaultTracks(), ...o })
    expect(plan({ bars: 10, window: 8 })).toMatchObject({ bars: 10, windows: 2, steps: 10 })
    expect(plan({ bars: 3, window: windowFor(3, 8) })).toMatchObject({ bars: 4, window: 4, windows: 1 })
    expect(plan({ bars: 'x' }).bars).toBe(16)
    expect(plan({ bars: 99 }).bars).toBe(64)
    expect(plan({ bpm: 0, key: 14, mode: 'dorian', temperature: 3 })).toMatchObject({
      bpm: 128,
      root: 2,
      mode: 'minor',
      temperature: 1.8,
    })
    expect(plan({ temperature: 'hot' }).temperature).toBe(1.15)
    expect(plan({ temperature: 0.1 }).temperature).toBe(0.6)
    expect(tempoOf(300)).toBe(Math.round(60000000 / 220))
  })
})

// A stand-in for the server: fills the autoregressive track's bars.
function fakeModel({ ready = true, notesFor } = {}) {
  const calls = []
  const request = vi.fn(async (action, body) => {
    calls.push({ action, body: structuredClone(body) })
    if (action === 'health') return { code: 200, data: { ready }, message: ready ? '' : '模型加载中' }
    const score = structuredClone(body.score)
    const t = body.request.tracks.find((x) => x.autoregressive)
    score.tracks[t.id].bars = score.tracks[t.id].bars.map((bar, b) => ({ ...bar, notes: notesFor(t, b) }))
    return { code: 200, data: { score } }
  })
  return { calls, request }
}

describe('generation', () => {
  const twoTracks = () => [
    { name: 'Bass', enabled: true, instrument: 33, maxPolyphony: 1, pitchMin: 28, pitchMax: 52 },
    { name: 'Off', enabled: false, instrument: 0, maxPolyphony: 3, pitchMin: 48, pitchMax: 72 },
    { name: 'Melody', enabled: true, instrument: 80, maxPolyphony: 1, pitchMin: 60, pitchMax: 88 },
  ]

  it('asks once per window and track in order, each window score passed forward', async () => {
    const { calls, request } = fakeModel({
      notesFor: (t, b) => [
        { pitch: t.controls.pitch_mask.shape.min, onset_ticks: 480, duration_ticks: 240, velocity: 90 + b },
      ],
    })
    const progress = []
    const result = await generateMidiGpt(
      {
        token: 'tk',
        bpm: 120,
        bars: 10,
        key: 0,
        mode: 'minor',
        window: 8,
        temperature: 1,
        tracks: twoTracks(),
      },
      (text, percent) => progress.push([text, percent]),
      request,
    )
    const gens = calls.filter((c) => c.action === 'generate')
    expect(calls[0].action).toBe('health')
    expect(gens).toHaveLength(4)
    expect(gens.map((c) => c.body.request.tracks.find((t) => t.autoregressive).id)).toEqual([0, 1, 0, 1])
    // The second track of a window is conditioned on the first one's notes.
    expect(gens[0].body.request.tracks[1]).toEqual({ id: 1, bars: [], ignore: true })
    expect(gens[1].body.request.tracks[0]).toEqual({ id: 0, bars: [], ignore: false })
    expect(gens[1].body.score.tracks[0].bars[0].notes).toHaveLength(1)
    // A new window starts from empty bars.
    expect(gens[2].body.score.tracks[0].bars.every((b) => b.notes.length === 0)).toBe(true)
    expect(gens[0].body.request.tracks[0]).toEqual({
      id: 0,
      bars: [0, 1, 2, 3, 4, 5, 6, 7],
      autoregressive: true,
      attributes: { max_polyphony: 1 },
      controls: {
        time_signature: 0,
        pitch_mask: { scale: 'natural_minor', root: 0, shape: { type: 'uniform', min: 28, max: 52 } },
      },
    })
    expect(gens[0].body.request.config).toEqual({
      model_dim: 8,
      mask_mode: 'attention',
      temperature: 1,
      top_p: 1,
      tracks_per_step: 1,
      bars_per_step: 1,
      max_attempts: 4,
      novelty_check: false,
      silence_check: true,
      temperature_escalation: 1.2,
    })
    expect(gens[0].body.score).toMatchObject({ resolution: 480, tempo: 500000 })
    expect(progress.map((p) => p[0])).toEqual([
      '连接主站 MIDI-GPT…',
      '主站→B Bass 第 1–8 小节（1/4）…',
      '主站→B Melody 第 1–8 小节（2/4）…',
      '主站→B Bass 第 9–16 小节（3/4）…',
      '主站→B Melody 第 9–16 小节（4/4）…',
      '解析 MIDI…',
      '完成',
    ])
    expect(progress.map((p) => p[1])).toEqual([4, 30, 47, 65, 82, 88, 100])

    // Cut back to 10 bars; bar b's onset 480 ticks at 120 BPM is b × 2 s + 0.5 s.
    expect(result.state).toBe('complete')
    expect(result.bpm).toBe(120)
    expect(result.instruments.map((i) => i.name)).toEqual(['Bass', 'Melody'])
    const bass = result.instruments[0].notes
    expect(bass).toHaveLength(10)
    expect(bass[9].start).toBeCloseTo(18.5)
    expect(bass[9].end).toBeCloseTo(18.75)
    expect(bass[9].pitch).toBe(39) // 28 (E) is not in C minor: snapped to 27, then an octave up into the range
    expect(bass[9].velocity).toBe(91) // the second bar of the second window
  })

  it('drops notes that cannot sound and repairs their velocity', () => {
    const plan = generationPlan({ bpm: 60, bars: 4, window: 4, tracks: twoTracks() })
    const bar = (notes) => ({ ts_numerator: 4, ts_denominator: 4, notes })
    const score = {
      resolution: 96,
      tracks: [
        {
          bars: [
            bar([
              { pitch: 40, onset: 96, duration: 48, velocity: 'loud' },
              { pitch: 40, onset_ticks: 0, duration_ticks: -5 },
              { pitch: 40, onset_ticks: 0, duration_ticks: 'NaN' },
              { pitch: 140, onset_ticks: 0, duration_ticks: 10 },
              { pitch: 40, onset_ticks: 0, duration_ticks: 0 },
              { pitch: 40, onset_ticks: 10, duration_ticks: 10, velocity: 300 },
            ]),
          ],
        },
        { bars: [bar([{ pitch: 70, onset_ticks: 0, duration_ticks: -1 }])] },
      ],
    }
    const midi = scoreToMidi(score, plan)
    expect(midi.instruments).toHaveLength(1)
    const notes = midi.instruments[0].notes
    expect(notes.map((n) => [n.pitch, n.velocity])).toEqual([
      [39, 72],
      [39, 127],
    ])
    expect(notes[0].start).toBeCloseTo(1)
    expect(notes[0].end).toBeCloseTo(1.5)
    expect(notes[1].start).toBeCloseTo(10 / 96)
    expect(notes[1].end).toBeCloseTo(20 / 96)
    expect(() => scoreToMidi({ tracks: [{ bars: [bar([])] }] }, plan)).toThrow('MIDI-GPT 未写出可用音符')
  })

  it('stops on a node that is not ready and on an empty reply', async () => {
    const notReady = fakeModel({ ready: false })
    await expect(checkMidiGptHealth('tk', notReady.request)).rejects.toThrow('模型加载中')
    const options = { token: 'tk', bars: 4, window: 4, tracks: twoTracks() }
    await expect(generateMidiGpt(options, () => {}, notReady.request)).rejects.toThrow('模型加载中')
    expect(notReady.calls.filter((c) => c.action === 'generate')).toHaveLength(0)

    const empty = vi.fn(async (action) =>
      action === 'health' ? { data: { ready: true } } : { data: { score: { tracks: [] } } },
    )
    await expect(generateMidiGpt(options, () => {}, empty)).rejects.toThrow('MIDI-GPT 返回空结果')
  })

  it('reads the server envelope', async () => {
    await expect(midiGptRequest('health', {}, '  ', 30)).rejects.toThrow('未登录，无法请求主站 MIDI-GPT')
    const fetch = vi.fn()
    vi.stubGlobal('fetch', fetch)
    const cases = [
      [new Response('<html>', { status: 502 }), '主站 MIDI-GPT 返回非 JSON（HTTP 502）'],
      [new Response('{"code":500,"message":" 推理失败 "}', { status: 200 }), '推理失败'],
      [new Response('{}', { status: 503 }), '主站 MIDI-GPT 失败（HTTP 503）'],
    ]
    for (const [res, text] of cases) {
      fetch.mockResolvedValueOnce(res)
      await expect(midiGptRequest('generate', {}, ' tk ', 320)).rejects.toThrow(text)
    }
    fetch.mockResolvedValueOnce(new Response('{"code":200,"data":{"ready":true}}'))
    await expect(checkMidiGptHealth(' tk ')).resolves.toEqual({ ready: true })
    expect(fetch.mock.calls.at(-1)[1].headers.Authorization).toBe('Bearer tk')
  })
})
