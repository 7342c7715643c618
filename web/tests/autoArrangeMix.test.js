// The page's mix: every signal step on small arrays, the WAV bytes, and
// whole renders from decoded buffers handed in.
import { createHash } from 'node:crypto'
import { describe, expect, it, vi } from 'vitest'
import {
  applyDuck,
  compress,
  duckEnvelope,
  encodeWav,
  highPass,
  lowPass,
  mixInto,
  normalizePeak,
  resampleLinear,
  softClip,
} from '../src/pages/arrange/auto/mixDsp.js'
import { renderMix, renderedLength, STUCK_MIX_TEXT } from '../src/pages/arrange/auto/mixRender.js'
import { workScope } from '../src/audio/workCancel.js'
import { finishMix, handleMixRequest, renderSources } from '../src/pages/arrange/auto/mixSignal.js'

// The finishing worker's steps after the sources (and the MIDI voices' delay
// and reverb, where there are any), in order.
const FINISHING_STEPS = [
  '分频、侧链与压缩：鼓组…',
  '分频、侧链与压缩：鼓组 2/2…',
  '分频、侧链与压缩：鼓组压缩…',
  '分频、侧链与压缩：贝斯 1/4…',
  '分频、侧链与压缩：贝斯 2/4…',
  '分频、侧链与压缩：贝斯 3/4…',
  '分频、侧链与压缩：贝斯 4/4…',
  '分频、侧链与压缩：贝斯侧链…',
  '分频、侧链与压缩：旋律…',
  '分频、侧链与压缩：旋律 2/2…',
  '分频、侧链与压缩：旋律侧链…',
  '分频、侧链与压缩：效果…',
  '母带混合…',
  '母带压缩…',
  '母带限幅…',
  '母带电平…',
  '编码 WAV：master…',
  '编码 WAV：drums…',
  '编码 WAV：bass…',
  '编码 WAV：melody…',
  '编码 WAV：fx…',
  '完成',
]

const ones = (n) => new Float32Array(n).fill(1)

// A long song's drums take a second or more to place, and a window's buffers
// a while to make: the sources say how far they got at each.
describe('renderSources', () => {
  it('reports its progress as its buffers are made, while the events are placed, then while the notes play', async () => {
    const events = Array.from({ length: 600 }, (_, i) => ({ path: '/k.wav', time: i * 0.01, stem: 'drums' }))
    const midi = { instruments: [{ name: 'Bass', notes: [{ pitch: 40, start: 0, end: 0.2, velocity: 90 }] }] }
    const told = []
    const kick = { sampleRate: 44100, channels: [ones(64)] }
    await renderSources({ events, decoded: new Map([['/k.wav', kick]]), midi }, 1000, 0, 1000, (f) =>
      told.push(f),
    )
    // Five pairs (four buses and the synth) make the first tenth.
    const placed = (n) => 0.1 + (0.9 * n) / 601
    expect(told.map((f) => f.toFixed(6))).toEqual(
      [0.02, 0.04, 0.06, 0.08, 0.1, placed(256), placed(512), placed(600), 1].map((f) => f.toFixed(6)),
    )
  })
})

// Over a long song a single pass of a filter or the WAV writer runs for most
// of a second: the finishing tells each step's own share as it goes.
describe('finishMix', () => {
  it('tells how far each long step got, rising within the step, the bytes unchanged', async () => {
    const frames = 700000
    const noise = (seed) => Float32Array.from({ length: frames }, (_, i) => Math.sin(i * seed) * 0.6)
    const sources = () => ({
      buses: Object.fromEntries(
        ['drums', 'bass', 'melody', 'fx'].map((b, k) => [b, [noise(k + 1), noise(k + 2)]]),
      ),
      synth: [noise(7), noise(8)],
    })
    const request = { events: [{ role: 'kick', time: 1 }], bpm: 120 }
    const length = { durationSec: frames / 44100, frames }
    const digest = (r) => createHash('sha256').update(r.masterWav).update(r.stems.fx).digest('hex')
    const quiet = await finishMix(request, length, sources())
    // A clock that moves 200 ms at each look: every piece is worth telling.
    let now = 0
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 200))
    const told = []
    const r = await finishMix(request, length, sources(), (t) => told.push(t))
    vi.restoreAllMocks()
    expect(digest(r)).toBe(digest(quiet))
    const shares = {}
    for (const t of told) {
      const m = t.match(/^(.*)（本步 (\d+)%）…$/)
      if (m) (shares[m[1]] ??= []).push(Number(m[2]))
    }
    for (const step of ['演奏声部混响', '分频、侧链与压缩：贝斯 2/4', '母带压缩', '编码 WAV：drums']) {
      expect(shares[step]?.length, step).toBeGreaterThan(2)
      expect(shares[step], step).toEqual([...new Set(shares[step])].sort((a, b) => a - b))
      expect(shares[step].at(-1), step).toBeLessThanOrEqual(100)
    }
    // Each share follows its step's own text.
    told.forEach((t, i) => {
      if (t.includes('本步'))
        expect(told[i - 1].replace(/（本步 \d+%）/, '')).toBe(t.replace(/（本步 \d+%）/, ''))
    })
  }, 60000)
})

describe('mixInto', () => {
  it('fades in over n/16 and out over n/8 (capped at 8 ms and 40 ms)', () => {
    const dest = new Float32Array(40)
    mixInto(dest, ones(64), 4, 0.5, 32)
    // n = 32: fade-in 2, fade-out 4
    expect(Array.from(dest.slice(0, 10))).toEqual([0, 0, 0, 0, 0, 0.25, 0.5, 0.5, 0.5, 0.5])
    expect(Array.from(dest.slice(32, 37))).toEqual([0.375, 0.25, 0.125, 0, 0])
    const long = new Float32Array(100000)
    mixInto(long, ones(100000), 0, 1, 100000)
    expect(long[352]).toBeCloseTo(352 / 353, 6)
    expect(long[353]).toBe(1)
    expect(long[100000 - 1765]).toBe(1)
    expect(long[100000 - 1]).toBe(0)
  })
  it('plays a short sample once, fading at its own end, and clips at both buffer edges', () => {
    const dest = new Float32Array(64)
    mixInto(dest, ones(16), 0, 1, 1000)
    expect(dest[15]).toBe(0) // the last sample of the source, faded out
    expect(Array.from(dest.slice(16))).toEqual(new Array(48).fill(0))
    const edge = new Float32Array(8)
    mixInto(edge, ones(32), -4, 1, 32, 100) // offset clamped to the last sample
    expect(Array.from(edge)).toEqual(new Array(8).fill(0))
    mixInto(edge, ones(32), -4, 1, 32)
    expect(edge[0]).toBe(1)
  })
})

describe('filters and dynamics', () => {
  it('resamples linearly and passes a near-unity ratio through', () => {
    const x = Float32Array.from([0, 1, 2, 3])
    expect(resampleLinear(x, 1.0005)).toBe(x)
    expect(Array.from(resampleLinear(x, 0.5))).toEqual([0, 0.5, 1, 1.5, 2, 2.5, 3, 3])
    expect(Array.from(resampleLinear(x, 2))).toEqual([0, 2])
  })
  it('gives one-pole step responses', () => {
    const a = 1 / 44100 / (1 / (2 * Math.PI * 100) + 1 / 44100)
    const low = lowPass(ones(3), 44100, 100)
    expect(low[0]).toBeCloseTo(a, 7)
    expect(low[1]).toBeCloseTo(a + a * (1 - a), 7)
    const high = highPass(ones(44100), 44100, 100)
    expect(high[0]).toBeCloseTo(1 - a, 7)
    expect(Math.abs(high[44099])).toBeLessThan(1e-6)
  })
  it('compresses above the threshold and applies makeup everywhere', () => {
    const quietL = new Float32Array(4410).fill(0.1)
    const quietR = new Float32Array(4410).fill(0.1)
    compress(quietL, quietR, 0.35, 2, 1.5)
    expect(quietL[4409]).toBeCloseTo(0.15, 6)
    const loudL = new Float32Array(44100).fill(0.8)
    const loudR = new Float32Array(44100).fill(-0.8)
    compress(loudL, loudR, 0.2, 4, 1)
    // settled: 0.2 × (0.8 / 0.2)^(1/4) = 0.2828…
    expect(loudL[44099]).toBeCloseTo(0.2 * Math.SQRT2, 3)
    expect(loudR[44099]).toBeCloseTo(-0.2 * Math.SQRT2, 3)
  })
  it('ducks over 12 ms and recovers over 0.72 beat', () => {
    const env = duckEnvelope(44100, [0.5], 120)
    const c = 22050
    expect(env[c - 1]).toBe(1)
    expect(env[c]).toBe(1)
    expect(env[c + 529]).toBeCloseTo(0.38, 6)
    expect(env[c + 264]).toBeCloseTo(1 - 0.62 * (264 / 529), 6)
    expect(env[c + 529 + 15876]).toBe(1)
    const l = ones(44100)
    const r = ones(44100)
    applyDuck(l, r, env, 0.5)
    expect(l[c + 529]).toBeCloseTo(1 - 0.5 * 0.62, 6)
  })
  it('saturates with tanh and never raises quiet material', () => {
    const l = Float32Array.from([0.5, -2])
    const r = Float32Array.from([0, 0])
    softClip(l, r, 1.08)
    expect(l[0]).toBeCloseTo(Math.tanh(0.54), 6)
    const q = Float32Array.from([0.2, -0.3])
    normalizePeak(q, Float32Array.from([0.1]), 0.91)
    expect(Array.from(q)).toEqual([Float32Array.from([0.2])[0], Float32Array.from([-0.3])[0]])
    const loud = Float32Array.from([0.5, -2])
    normalizePeak(loud, new Float32Array(2), 0.91)
    expect(loud[1]).toBeCloseTo(-0.91, 6)
  })
})

describe('encodeWav', () => {
  it('writes the exact header and clamped little-endian samples', () => {
    const bytes = encodeWav(Float32Array.from([0, 1, -1, 2, 0.5]), Float32Array.from([-0.5, 1.5, -2, 0]))
    const hex = Array.from(bytes.slice(0, 44), (b) => b.toString(16).padStart(2, '0')).join('')
    expect(hex).toBe(
      '52494646' +
        '34000000' +
        '57415645' +
        '666d7420' +
        '10000000' +
        '0100' +
        '0200' +
        '44ac0000' +
        '10b10200' +
        '0400' +
        '1000' +
        '64617461' +
        '10000000',
    )
    const v = new DataView(bytes.buffer)
    const samples = Array.from({ length: 8 }, (_, i) => v.getInt16(44 + i * 2, true))
    expect(samples).toEqual([0, -16384, 32767, 32767, -32768, -32768, 32767, 0])
    expect(bytes.length).toBe(44 + 16)
  })
  it('writes a full data chunk of zeros for a silent bus', () => {
    const bytes = encodeWav(new Float32Array(100), new Float32Array(100))
    expect(bytes.length).toBe(444)
    expect(bytes.slice(44).every((b) => b === 0)).toBe(true)
  })
})

function buffer(channels, sampleRate = 44100) {
  return { sampleRate, numberOfChannels: channels.length, getChannelData: (c) => channels[c] }
}
const click = (n) => Float32Array.from({ length: n }, (_, i) => Math.sin(i / 10) * 0.9)
const ev = (fields) => ({
  role: 'kick',
  stem: 'drums',
  time: 0,
  volume: 1,
  playbackRate: 1,
  duration: 0.1,
  sourceOffset: 0,
  ...fields,
})

describe('renderMix', () => {
  const decoded = new Map([
    ['/lib/kick.wav', buffer([click(4410)])],
    ['/lib/hat.wav', buffer([click(2205), click(2205)])],
  ])
  const decode = async (path) => {
    if (!decoded.has(path)) throw new Error('no such file')
    return decoded.get(path)
  }

  it('renders drums on their bus, leaves undecodable files out and reports its steps', async () => {
    const progress = []
    const events = [
      ev({ path: '/lib/kick.wav', time: 0 }),
      ev({ path: '/lib/gone.wav', time: 0.5 }),
      ev({ path: '/lib/hat.wav', role: 'hat_closed', time: 1 }),
    ]
    const kits = { lead: { absPath: '/lib/lead.wav' }, stab: null }
    const r = await renderMix(events, (t, p) => progress.push([t, p]), { bpm: 128, kits, decode })
    expect(r.eventCount).toBe(2)
    expect(r.usedFiles).toBe(2)
    expect(r.durationSec).toBeCloseTo(1.5, 9)
    expect(r.sampleRate).toBe(44100)
    expect(r.masterWav.length).toBe(44 + Math.ceil(1.5 * 44100) * 4)
    expect(Object.keys(r.stems)).toEqual(['drums', 'bass', 'melody', 'fx'])
    const peak = (wav) => {
      const v = new DataView(wav.buffer)
      let m = 0
      for (let i = 44; i < wav.length; i += 2) m = Math.max(m, Math.abs(v.getInt16(i, true)))
      return m
    }
    expect(peak(r.stems.bass)).toBe(0)
    expect(peak(r.stems.drums)).toBeGreaterThan(20000)
    expect(peak(r.masterWav)).toBeLessThanOrEqual(Math.ceil(0.91 * 32768))
    expect(progress.map(([t]) => t)).toEqual([
      '解码采样 1/4',
      '解码采样 2/4',
      '解码采样 3/4',
      '解码采样 4/4',
      '叠轨与演奏声部…',
      ...FINISHING_STEPS,
    ])
    expect(progress.map(([, p]) => p)).toEqual([
      8, 18, 28, 38, 55, 82, 83, 83, 84, 85, 85, 85, 85, 86, 86, 86, 87, 88, 89, 90, 91, 92, 94, 95, 96, 97,
      100,
    ])
  })

  it('plays MIDI alone when no sample decodes, and fails without either', async () => {
    const midi = {
      instruments: [{ name: 'Bass', notes: [{ pitch: 36, start: 0, end: 0.5, velocity: 100 }] }],
    }
    const r = await renderMix([ev({ path: '/lib/gone.wav' })], () => {}, { bpm: 120, midi, decode })
    expect(r.eventCount).toBe(0)
    expect(r.durationSec).toBeCloseTo(0.9, 9)
    await expect(renderMix([], () => {}, { decode })).rejects.toThrow(
      '没有可渲染的事件，请检查音色库是否含 kick/hat 等 one-shot',
    )
    await expect(renderMix([ev({ path: '/lib/gone.wav' })], () => {}, { decode })).rejects.toThrow(
      '采样文件无法解码，请确认音色库路径可被客户端读取',
    )
  })

  it('renders to the last end plus 0.4 s, cut at 480 s', () => {
    const midi = { instruments: [{ name: 'Bass', notes: [{ pitch: 36, start: 0, end: 2 }] }] }
    expect(renderedLength([ev({ time: 1, duration: 0 })], null)).toBeCloseTo(1.6, 9)
    expect(renderedLength([ev({ time: 1 })], midi)).toBeCloseTo(2.4, 9)
    expect(renderedLength([ev({ time: 600 })], midi)).toBe(480)
  })
})

// A worker in this process that passes every message as the page and a real
// worker would: the request cloned, the answers cloned with their buffers
// handed over.
function clonedWorker() {
  const worker = {
    terminated: false,
    terminate() {
      worker.terminated = true
    },
    postMessage(msg) {
      handleMixRequest(structuredClone(msg), (answer, transfer) => {
        const data = structuredClone(answer, { transfer })
        queueMicrotask(() => worker.onmessage({ data }))
      })
    },
  }
  return worker
}

describe('the mix worker', () => {
  const rate = 44100
  const tone = (n, f, r = rate) =>
    Float32Array.from({ length: n }, (_, i) => Math.sin((2 * Math.PI * f * i) / r) * Math.exp(-i / (n / 3)))
  const decoded = new Map([
    ['/lib/kick.wav', buffer([tone(8820, 55)])],
    ['/lib/hat.wav', buffer([tone(2205, 7000), tone(2205, 6500)])],
    ['/lib/bass.wav', buffer([tone(22050, 41, 48000)], 48000)],
    ['/lib/lead.wav', buffer([tone(11025, 440), tone(11025, 442)])],
    ['/lib/fx.wav', buffer([tone(44100, 1200, 22050)], 22050)],
  ])
  const decode = async (p) => {
    if (!decoded.has(p)) throw new Error('no such file')
    return decoded.get(p)
  }
  const events = []
  for (let b = 0; b < 16; b++) {
    events.push(ev({ path: '/lib/kick.wav', time: b * 0.5, volume: 0.9, duration: 0.3 }))
    events.push(
      ev({ path: '/lib/hat.wav', role: 'hat_closed', time: b * 0.5 + 0.25, volume: 0.5, playbackRate: 1.1 }),
    )
  }
  events.push(
    ev({ path: '/lib/bass.wav', role: 'bass', stem: 'bass', time: 1, volume: 0.8, playbackRate: 0.9 }),
    ev({ path: '/lib/lead.wav', role: 'lead', stem: 'melody', time: 2, volume: 0.7, duration: 1 }),
    ev({ path: '/lib/fx.wav', role: 'fx', stem: 'fx', volume: 0.6, duration: 4 }),
  )
  events[32].duration = 2
  events[32].sourceOffset = 0.1
  const notes = (p0) =>
    Array.from({ length: 12 }, (_, i) => ({
      pitch: p0 + (i % 5) * 2,
      start: i * 0.6,
      end: i * 0.6 + 0.5,
      velocity: 60 + i * 4,
    }))
  const midi = {
    instruments: [
      { name: 'Bass', notes: notes(36) },
      { name: 'Lead', notes: notes(64) },
      { name: 'Arp', notes: notes(72) },
      { name: 'Chords', notes: notes(60) },
      { name: 'Pad', notes: notes(55) },
    ],
  }
  const options = { bpm: 124, midi, kits: { lead: { absPath: '/lib/lead.wav' } }, decode }
  const digest = (r) => {
    const h = createHash('sha256')
    h.update(r.masterWav)
    for (const b of ['drums', 'bass', 'melody', 'fx']) h.update(r.stems[b])
    return h.digest('hex')
  }
  // The bytes this mix had when it was rendered on the page's own thread.
  const BEFORE_THE_WORKER = 'd5866987145567508919cc0b80784d64e9cf719d1d252e05f21c9aef9d2901d0'

  it('renders every bus and voice to the same bytes as on the page thread, steps reported in order', async () => {
    // Windows of the song in several workers side by side, joined: the same
    // bytes as the whole mix on one thread.
    vi.stubGlobal('navigator', { hardwareConcurrency: 4 })
    const workers = []
    const progress = []
    const r = await renderMix(events, (t, p) => progress.push([t, p]), {
      ...options,
      createWorker: () => workers.push(clonedWorker()) && workers.at(-1),
    })
    vi.unstubAllGlobals()
    expect(digest(r)).toBe(BEFORE_THE_WORKER)
    expect(r.eventCount).toBe(35)
    expect(r.usedFiles).toBe(5)
    expect(r.durationSec).toBeCloseTo(8.25, 9)
    expect(workers.length).toBe(4)
    expect(workers.every((w) => w.terminated)).toBe(true)
    // The windows' texts carry their own share, the join's the buffers made.
    const texts = progress.slice(5).map(([t]) => t)
    // The windows are asked for one at a time, each named as it starts (a
    // window already rendering may tell its share meanwhile).
    expect([...new Set(texts.filter((t) => t.includes('开始第')))]).toEqual([
      '叠轨与演奏声部（开始第 1/3 段）…',
      '叠轨与演奏声部（开始第 2/3 段）…',
      '叠轨与演奏声部（开始第 3/3 段）…',
    ])
    const windowShares = texts
      .filter((t) => t.startsWith('叠轨与演奏声部（本步'))
      .map((t) => Number(t.match(/(\d+)%/)[1]))
    expect(windowShares).toEqual([...windowShares].sort((a, b) => a - b))
    expect(texts).toContain('合并各段声部（10/10）…')
    const steps = texts.map((t) => t.replace(/（[^）]*）/, ''))
    expect(steps.filter((t, i) => t !== steps[i - 1])).toEqual([
      '叠轨与演奏声部…',
      '合并各段声部…',
      '演奏声部延迟…',
      '演奏声部混响…',
      ...FINISHING_STEPS,
    ])
    // The percent only ever rises.
    const percents = progress.map(([, p]) => p)
    expect(percents).toEqual([...percents].sort((a, b) => a - b))
    // Without a worker the page renders the same mix itself.
    expect(digest(await renderMix(events, () => {}, options))).toBe(BEFORE_THE_WORKER)
  }, 120000)

  // Workers made in turn; the `silent`-th one (or every one) takes its
  // messages and never answers, as a worker lost in a loop or starved.
  const workersSilentAt = (silent) => {
    const made = []
    const create = () => {
      const w = clonedWorker()
      if (silent === 'all' || made.length === silent) w.postMessage = () => w.posted++
      w.posted = 0
      made.push(w)
      return w
    }
    return { made, create }
  }

  it('fails in Chinese when a worker stops answering, and ends every worker', async () => {
    vi.stubGlobal('navigator', { hardwareConcurrency: 4 })
    try {
      for (const silent of [0, 2]) {
        const { made, create } = workersSilentAt(silent)
        await expect(
          renderMix(events, () => {}, { ...options, createWorker: create, stallMs: 50 }),
        ).rejects.toThrow(STUCK_MIX_TEXT)
        expect(made).toHaveLength(4)
        expect(made.every((w) => w.terminated)).toBe(true)
      }
    } finally {
      vi.unstubAllGlobals()
    }
  }, 10000)

  it('ends every worker at once when the page’s work is cancelled', async () => {
    vi.stubGlobal('navigator', { hardwareConcurrency: 4 })
    try {
      const { made, create } = workersSilentAt('all')
      const scope = workScope()
      const mix = renderMix(events, () => {}, { ...options, createWorker: create, signal: scope.signal })
      await vi.waitFor(() => expect(made.filter((w) => w.posted > 0).length).toBeGreaterThan(1))
      scope.end()
      await expect(mix).rejects.toMatchObject({ name: 'WorkCancelled' })
      expect(made.every((w) => w.terminated)).toBe(true)
    } finally {
      vi.unstubAllGlobals()
    }
  }, 5000)

  it('rejects with the failure of the worker, and when none can start', async () => {
    const failing = () => {
      const w = clonedWorker()
      w.postMessage = () => queueMicrotask(() => w.onerror({ message: 'boom', preventDefault() {} }))
      return w
    }
    await expect(renderMix(events, () => {}, { ...options, createWorker: failing })).rejects.toThrow('boom')
    const refusing = () => {
      throw new Error('no workers here')
    }
    await expect(renderMix(events, () => {}, { ...options, createWorker: refusing })).rejects.toThrow(
      'no workers here',
    )
  })
})
