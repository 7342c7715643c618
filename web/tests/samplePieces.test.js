// Samples sent to a worker in pieces and put together again there.
import { describe, expect, it } from 'vitest'
import { PIECE_SAMPLES, postInPieces, receivePieces } from '../src/audio/samplePieces.js'

// A worker in this process: each message cloned with its transfers, as the
// web view posts it, into a handler wrapped by receivePieces.
function piecesWorker() {
  const seen = { messages: [], requests: [] }
  const handle = receivePieces((request) => seen.requests.push(request))
  return {
    seen,
    postMessage(msg, transfer = []) {
      const data = structuredClone(msg, { transfer })
      seen.messages.push(data)
      handle(data)
    },
  }
}

const ramp = (n, from = 0) => Float32Array.from({ length: n }, (_, i) => from + i)
const sameSamples = (a, b) =>
  a.length === b.length &&
  Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(Buffer.from(b.buffer, b.byteOffset, b.byteLength))

describe('samples in pieces', () => {
  it('gathers long channels whole, each piece at most PIECE_SAMPLES, the page keeping its own', async () => {
    const left = ramp(2 * PIECE_SAMPLES + 5)
    const right = ramp(2 * PIECE_SAMPLES + 5, 7)
    const worker = piecesWorker()
    const count = await postInPieces(worker, [left, right])
    worker.postMessage({ type: 'run', sampleRate: 44100, pieces: count })
    const [request] = worker.seen.requests
    expect(request).toMatchObject({ type: 'run', sampleRate: 44100 })
    expect(request.pieces).toBeUndefined()
    expect(request.channels).toHaveLength(2)
    expect(sameSamples(request.channels[0], left) && sameSamples(request.channels[1], right)).toBe(true)
    const samples = worker.seen.messages.filter((m) => m.type === 'samples')
    expect(samples).toHaveLength(6)
    expect(Math.max(...samples.map((m) => m.samples.length))).toBe(PIECE_SAMPLES)
    expect(left.length).toBe(2 * PIECE_SAMPLES + 5)
  })

  // channel lengths, limit, lengths the worker gets
  const CASES = [
    [[10, 10], 4, [4, 4]],
    [[0], Infinity, [0]],
    [[3, 0], 2, [2, 0]],
  ]
  it.each(CASES)('channels of %j sent with limit %s arrive as %j', async (lengths, limit, want) => {
    const worker = piecesWorker()
    const channels = lengths.map((n) => ramp(n, 1))
    worker.postMessage({ kind: 'bass', pieces: await postInPieces(worker, channels, limit) })
    const got = worker.seen.requests[0].channels
    expect(got.map((c) => c.length)).toEqual(want)
    got.forEach((c, i) => expect(c).toEqual(channels[i].slice(0, want[i])))
  })

  it('starts afresh for each request and passes other messages as they are', async () => {
    const worker = piecesWorker()
    await postInPieces(worker, [ramp(5), ramp(5)])
    worker.postMessage({ pieces: 2 })
    await postInPieces(worker, [ramp(3, 9)])
    worker.postMessage({ pieces: 1 })
    worker.postMessage({ type: 'run', channels: [ramp(2)] })
    expect(worker.seen.requests.map((r) => r.channels.length)).toEqual([2, 1, 1])
    expect(worker.seen.requests[1].channels[0]).toEqual(ramp(3, 9))
    expect(worker.seen.requests[2].channels[0]).toEqual(ramp(2))
  })

  // Handing over: a channel that owns its buffer goes whole without a copy
  // and the page is left with an empty array; a view into a larger buffer,
  // or a channel cut at the limit, is still copied in pieces.
  const HAND_OVER = [
    ['a whole channel', () => ramp(2 * PIECE_SAMPLES + 5), Infinity, 1, true],
    ['a view into a larger buffer', () => ramp(2 * PIECE_SAMPLES + 10).subarray(5), Infinity, 3, false],
    ['a channel cut at the limit', () => ramp(PIECE_SAMPLES + 5), PIECE_SAMPLES, 1, false],
  ]
  it.each(HAND_OVER)(
    'hands over %s: %s limit, %i messages, emptied %s',
    async (_, make, limit, count, emptied) => {
      const channel = make()
      const kept = channel.slice(0, Math.min(channel.length, limit))
      const worker = piecesWorker()
      worker.postMessage({ pieces: await postInPieces(worker, [channel], limit, { handOver: true }) })
      expect(worker.seen.messages.filter((m) => m.type === 'samples')).toHaveLength(count)
      expect(sameSamples(worker.seen.requests[0].channels[0], kept)).toBe(true)
      expect(channel.length === 0).toBe(emptied)
    },
  )
})
