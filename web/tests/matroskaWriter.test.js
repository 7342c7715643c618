// @vitest-environment node
// The Matroska writer's element sizes, read back by a small EBML walker of
// the test's own: every element holds exactly its children or its payload.
import { describe, expect, it } from 'vitest'
import fc from 'fast-check'
import { concatBytes, createMatroskaStream, sizeBytes } from '../src/pages/lyric/matroskaWriter.js'

// A variable-length integer at `at`: its length and value (the marker bit
// cleared), or `unknown` when all its value bits are set.
function vint(bytes, at) {
  const first = bytes[at]
  let length = 1
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) length++
  expect(length).toBeLessThanOrEqual(8)
  let value = first & (0xff >> length)
  let allOnes = value === 0xff >> length
  for (let i = 1; i < length; i++) {
    value = value * 256 + bytes[at + i]
    allOnes &&= bytes[at + i] === 0xff
  }
  return { length, value, unknown: allOnes }
}

const MASTERS = new Set(['1a45dfa3', '18538067', '1549a966', '1654ae6b', 'ae', 'e0', '1f43b675'])
const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')

// Elements from `at` to `end` as { id, payload, children }; a size that runs
// past its parent fails.
function walk(bytes, at, end) {
  const out = []
  while (at < end) {
    const idLength = vint(bytes, at).length
    const id = hex(bytes.subarray(at, at + idLength))
    const size = vint(bytes, at + idLength)
    const body = at + idLength + size.length
    const stop = size.unknown ? end : body + size.value
    expect(stop).toBeLessThanOrEqual(end)
    out.push(
      MASTERS.has(id)
        ? { id, children: walk(bytes, body, stop) }
        : { id, payload: bytes.subarray(body, stop) },
    )
    at = stop
  }
  expect(at).toBe(end)
  return out
}

describe('element sizes', () => {
  it('read back as the size, in the fewest bytes, never all ones', () => {
    fc.assert(
      fc.property(fc.oneof(fc.integer({ min: 0, max: 2 ** 21 }), fc.maxSafeNat()), (size) => {
        const bytes = sizeBytes(size)
        const read = vint(bytes, 0)
        expect([read.length, read.value, read.unknown]).toEqual([bytes.length, size, false])
        if (bytes.length > 1) expect(size).toBeGreaterThanOrEqual(2 ** (7 * (bytes.length - 1)) - 1)
      }),
    )
  })
})

describe('a stream of pictures', () => {
  const stream = fc.record({
    width: fc.integer({ min: 1, max: 8192 }),
    height: fc.integer({ min: 1, max: 8192 }),
    fps: fc.integer({ min: 1, max: 120 }),
    pictures: fc.array(
      fc.oneof(
        fc.uint8Array({ maxLength: 40 }),
        fc.integer({ min: 120, max: 16400 }).map((n) => new Uint8Array(n)),
      ),
      { maxLength: 20 },
    ),
  })

  it('holds every picture whole, in order, in clusters whose sizes add up', () => {
    fc.assert(
      fc.property(
        stream.chain((s) =>
          fc.record({ s: fc.constant(s), clusterFrames: fc.integer({ min: 1, max: s.fps }) }),
        ),
        ({ s, clusterFrames }) => {
          const w = createMatroskaStream({ ...s, durationSeconds: s.pictures.length / s.fps, clusterFrames })
          const pieces = [w.header()]
          for (const p of s.pictures) pieces.push(...(w.frame(p) ?? []))
          pieces.push(...(w.finish() ?? []))
          const bytes = concatBytes(pieces)
          const [ebml, segment, ...rest] = walk(bytes, 0, bytes.length)
          expect([ebml.id, segment.id, rest.length]).toEqual(['1a45dfa3', '18538067', 0])
          const [info, tracks, ...clusters] = segment.children
          expect([info.id, tracks.id]).toEqual(['1549a966', '1654ae6b'])
          const video = tracks.children[0].children.find((e) => e.id === 'e0').children
          expect(video.map((e) => vint(e.payload, 0) && e.payload.reduce((v, b) => v * 256 + b, 0))).toEqual([
            s.width,
            s.height,
          ])
          // Each block: track 1, its time from the cluster's, a key frame,
          // then the picture.
          const blocks = clusters.flatMap((c) => {
            const [time, ...rest] = c.children
            const start = time.payload.reduce((v, b) => v * 256 + b, 0)
            return rest.map((b) => ({
              ms: start + new DataView(b.payload.buffer, b.payload.byteOffset).getInt16(1),
              b,
            }))
          })
          expect(blocks.map(({ b }) => [b.id, b.payload[0], b.payload[3]])).toEqual(
            s.pictures.map(() => ['a3', 0x81, 0x80]),
          )
          expect(blocks.map(({ ms }) => ms)).toEqual(s.pictures.map((_, i) => Math.round((i * 1000) / s.fps)))
          // Compared as Buffers: a deep compare of the pictures takes seconds.
          const same = blocks.every(({ b }, i) =>
            Buffer.from(b.payload.subarray(4)).equals(Buffer.from(s.pictures[i])),
          )
          expect(same).toBe(true)
        },
      ),
      { numRuns: 60 },
    )
  })
})
