import { describe, expect, it } from 'vitest'
import fc from 'fast-check'
import { readWav } from '../src/audio/wavRead.js'

// WAV bytes: `chunks` is a list of [id, Uint8Array body]; bodies of odd
// length get their pad byte. `sizeOf` may tell a chunk's size other than
// its body's length.
function riff(chunks, { sizeOf = {} } = {}) {
  const parts = []
  for (const [id, body] of chunks) {
    const head = new Uint8Array(8)
    head.set([...id].map((c) => c.charCodeAt(0)))
    new DataView(head.buffer).setUint32(4, sizeOf[id] ?? body.length, true)
    parts.push(head, body)
    if (body.length & 1) parts.push(new Uint8Array(1))
  }
  const length = 12 + parts.reduce((s, p) => s + p.length, 0)
  const out = new Uint8Array(length)
  out.set([...'RIFF'].map((c) => c.charCodeAt(0)))
  new DataView(out.buffer).setUint32(4, length - 8, true)
  out.set(
    [...'WAVE'].map((c) => c.charCodeAt(0)),
    8,
  )
  let at = 12
  for (const p of parts) {
    out.set(p, at)
    at += p.length
  }
  return out.buffer
}

function fmt({ tag = 1, channels = 1, rate = 44100, bits = 16, align, valid, sub }) {
  const extensible = tag === 0xfffe
  const body = new Uint8Array(extensible ? 40 : 16)
  const v = new DataView(body.buffer)
  const blockAlign = align ?? (channels * bits) / 8
  v.setUint16(0, tag, true)
  v.setUint16(2, channels, true)
  v.setUint32(4, rate, true)
  v.setUint32(8, rate * blockAlign, true)
  v.setUint16(12, blockAlign, true)
  v.setUint16(14, bits, true)
  if (extensible) {
    v.setUint16(16, 22, true)
    v.setUint16(18, valid ?? bits, true)
    v.setUint16(24, sub, true)
  }
  return ['fmt ', body]
}

// Interleaved samples written with a DataView setter of `bytes` each.
function data(samples, bytes, set) {
  const body = new Uint8Array(samples.length * bytes)
  const v = new DataView(body.buffer)
  samples.forEach((s, i) => set(v, i * bytes, s))
  return ['data', body]
}
const int16 = (s) => data(s, 2, (v, at, x) => v.setInt16(at, x, true))
const int24 = (s) =>
  data(s, 3, (v, at, x) => {
    v.setUint8(at, x & 0xff)
    v.setUint8(at + 1, (x >> 8) & 0xff)
    v.setUint8(at + 2, (x >> 16) & 0xff)
  })
const int32 = (s) => data(s, 4, (v, at, x) => v.setInt32(at, x, true))
const float32 = (s) => data(s, 4, (v, at, x) => v.setFloat32(at, x, true))
const float64 = (s) => data(s, 8, (v, at, x) => v.setFloat64(at, x, true))
const uint8 = (s) => data(s, 1, (v, at, x) => v.setUint8(at, x))

const read = (buffer) => {
  const wav = readWav(buffer)
  return wav && { rate: wav.sampleRate, channels: wav.channels.map((c) => [...c]) }
}

describe('readWav', () => {
  // what, bytes, rate, channels as floats
  const READ = [
    ['16-bit mono', riff([fmt({}), int16([0, 16384, -32768, 32767])]), 44100, [[0, 0.5, -1, 32767 / 32768]]],
    [
      '16-bit stereo, channels apart',
      riff([fmt({ channels: 2, rate: 48000 }), int16([8192, -8192, 16384, -16384])]),
      48000,
      [
        [0.25, 0.5],
        [-0.25, -0.5],
      ],
    ],
    [
      '8-bit, unsigned around 128',
      riff([fmt({ bits: 8 }), uint8([128, 0, 192, 255])]),
      44100,
      [[0, -1, 0.5, 127 / 128]],
    ],
    ['24-bit', riff([fmt({ bits: 24 }), int24([0x400000, -0x800000, -1])]), 44100, [[0.5, -1, -1 / 8388608]]],
    [
      '32-bit integers',
      riff([fmt({ bits: 32 }), int32([1 << 30, -2147483648, 2147483647])]),
      44100,
      [[0.5, -1, Math.fround(2147483647 / 2147483648)]],
    ],
    [
      '32-bit floats, past full scale kept',
      riff([fmt({ tag: 3, bits: 32 }), float32([0.25, -1.5])]),
      44100,
      [[0.25, -1.5]],
    ],
    [
      '64-bit floats',
      riff([fmt({ tag: 3, bits: 64 }), float64([0.1, -0.75])]),
      44100,
      [[Math.fround(0.1), -0.75]],
    ],
    [
      'extensible 16-bit stereo',
      riff([fmt({ tag: 0xfffe, channels: 2, bits: 16, sub: 1 }), int16([16384, -16384])]),
      44100,
      [[0.5], [-0.5]],
    ],
    ['extensible floats', riff([fmt({ tag: 0xfffe, bits: 32, sub: 3 }), float32([0.5])]), 44100, [[0.5]]],
    [
      'an odd-sized chunk before the samples (its pad byte skipped)',
      riff([['LIST', new Uint8Array(3)], fmt({}), int16([16384])]),
      44100,
      [[0.5]],
    ],
    [
      'floats not on a 4-byte boundary',
      riff([fmt({ tag: 3, bits: 32 }), ['junk', new Uint8Array(2)], float32([0.5, -0.25])]),
      44100,
      [[0.5, -0.25]],
    ],
    [
      'a data chunk longer than the file: whole frames only',
      riff([fmt({ channels: 2 }), ['data', new Uint8Array([0, 64, 0, 192, 0, 32])]], {
        sizeOf: { data: 0xffffffff },
      }),
      44100,
      [[0.5], [-0.5]],
    ],
  ]
  it.each(READ)('reads %s', (_, bytes, rate, channels) => {
    expect(read(bytes)).toEqual({ rate, channels: channels.map((c) => c.map(Math.fround)) })
  })

  // Left to the web view's decoder.
  const LEFT = [
    ['not a RIFF file', new TextEncoder().encode('ID3\u0003 some mp3 bytes here').buffer],
    ['ADPCM', riff([fmt({ tag: 2, bits: 4, align: 256 }), int16([0, 0])])],
    ['three channels', riff([fmt({ channels: 3 }), int16([0, 0, 0])])],
    ['20 valid bits in 24', riff([fmt({ tag: 0xfffe, bits: 24, valid: 20, sub: 1 }), int24([0])])],
    ['a block size that does not fit the samples', riff([fmt({ align: 4 }), int16([0, 0])])],
    ['samples before the format', riff([int16([0]), fmt({})])],
    ['no samples', riff([fmt({}), ['data', new Uint8Array(0)]])],
    ['a rate of 0', riff([fmt({ rate: 0 }), int16([0])])],
    ['a format chunk cut short', riff([['fmt ', new Uint8Array(10)], int16([0])])],
  ]
  it.each(LEFT)('leaves %s', (_, bytes) => expect(readWav(bytes)).toBeNull())
})

describe('readWav on generated files', () => {
  // Each kind: its fmt, a writer of integer (or float) samples, their range
  // and the float each reads as.
  const KINDS = {
    u8: {
      f: { bits: 8 },
      write: uint8,
      sample: fc.integer({ min: 0, max: 255 }),
      value: (x) => (x - 128) / 128,
    },
    s16: {
      f: { bits: 16 },
      write: int16,
      sample: fc.integer({ min: -32768, max: 32767 }),
      value: (x) => x / 32768,
    },
    s24: {
      f: { bits: 24 },
      write: int24,
      sample: fc.integer({ min: -(2 ** 23), max: 2 ** 23 - 1 }),
      value: (x) => x / 2 ** 23,
    },
    s32: { f: { bits: 32 }, write: int32, sample: fc.integer(), value: (x) => x / 2 ** 31 },
    f32: { f: { tag: 3, bits: 32 }, write: float32, sample: fc.float({ noNaN: true }), value: Math.fround },
    f64: {
      f: { tag: 3, bits: 64 },
      write: float64,
      sample: fc.double({ noNaN: true }),
      value: (x) => Math.fround(x),
    },
    x16: {
      f: { tag: 0xfffe, sub: 1, bits: 16 },
      write: int16,
      sample: fc.integer({ min: -32768, max: 32767 }),
      value: (x) => x / 32768,
    },
  }
  // Chunks a writer may put around the samples, of any length (odd ones
  // padded).
  const otherChunk = fc
    .tuple(fc.constantFrom('LIST', 'bext', 'junk', 'fact', 'id3 '), fc.uint8Array({ maxLength: 9 }))
    .map(([id, body]) => [id, body])
  const file = fc
    .record({
      kind: fc.constantFrom(...Object.keys(KINDS)),
      channels: fc.integer({ min: 1, max: 2 }),
      rate: fc.integer({ min: 3000, max: 384000 }),
      frames: fc.integer({ min: 1, max: 40 }),
      before: fc.array(otherChunk, { maxLength: 3 }),
      after: fc.array(otherChunk, { maxLength: 2 }),
      // Frames the data chunk's size claims beyond those written (a cut file).
      claimed: fc.integer({ min: 0, max: 5 }),
    })
    .chain((p) =>
      fc.record({
        p: fc.constant(p),
        samples: fc.array(KINDS[p.kind].sample, {
          minLength: p.frames * p.channels,
          maxLength: p.frames * p.channels,
        }),
      }),
    )

  it('reads the samples written, by channel, for every kind of sample', () => {
    fc.assert(
      fc.property(file, ({ p, samples }) => {
        const kind = KINDS[p.kind]
        const samplesChunk = kind.write(samples)
        const chunks = [...p.before, fmt({ ...kind.f, channels: p.channels, rate: p.rate }), samplesChunk]
        const frameBytes = (p.channels * kind.f.bits) / 8
        // A cut file ends within its samples (no pad byte, no chunk after).
        const claimed = samplesChunk[1].length % 2 ? 0 : p.claimed
        if (!claimed) chunks.push(...p.after)
        const size = samplesChunk[1].length + claimed * frameBytes
        const wav = readWav(riff(chunks, { sizeOf: { data: size } }))
        expect(wav.sampleRate).toBe(p.rate)
        const want = Array.from({ length: p.channels }, (_, c) =>
          samples.filter((_, i) => i % p.channels === c).map((x) => Math.fround(kind.value(x))),
        )
        expect(wav.channels.map((ch) => [...ch])).toEqual(want)
      }),
      { numRuns: 400 },
    )
  })

  it('answers null or whole channels for any bytes after a WAV head, and never throws', () => {
    const head = fc.constantFrom(
      riff([fmt({})]),
      riff([fmt({ tag: 0xfffe, sub: 1, bits: 16 })]),
      riff([fmt({ channels: 2, bits: 24 }), int24([1, 2])]),
    )
    fc.assert(
      fc.property(
        head,
        fc.uint8Array({ maxLength: 64 }),
        fc.nat(),
        fc.uint8Array({ maxLength: 8 }),
        (base, tail, at, patch) => {
          const bytes = new Uint8Array(base.byteLength + tail.length)
          bytes.set(new Uint8Array(base))
          bytes.set(tail, base.byteLength)
          // Bytes of the head overwritten too: sizes, tags and formats.
          const pos = 12 + (at % (bytes.length - 12))
          bytes.set(patch.subarray(0, bytes.length - pos), pos)
          const wav = readWav(bytes.buffer)
          if (wav === null) return
          expect(wav.channels.length === 1 || wav.channels.length === 2).toBe(true)
          expect(new Set(wav.channels.map((c) => c.length)).size).toBe(1)
          expect(wav.channels[0].length).toBeGreaterThan(0)
        },
      ),
      { numRuns: 2000 },
    )
  })
})
