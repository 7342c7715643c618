// The export's JPEG encoder on workers, against stand-ins for the web view's
// workers (each answers the frames it was given when told to, in any order)
// and for its WebGL read of the canvas.
import { describe, expect, it } from 'vitest'
import { createWorkerJpegEncoder, jpegWorkerCount } from '../src/pages/lyric/workerJpegEncoder.js'

const W = 4
const H = 2

class StandInWorker {
  constructor() {
    this.inbox = []
    this.terminated = false
  }
  postMessage(message, transfer) {
    expect(transfer).toEqual([message.pixels])
    this.inbox.push(message)
  }
  // Answers the message at `index` of those not yet answered: its picture
  // holds the frame's id and the first byte of its pixels.
  answer(index = 0, { error } = {}) {
    const [m] = this.inbox.splice(index, 1)
    const bytes = new Uint8Array(m.pixels)
    const reply = error
      ? { id: m.id, pixels: m.pixels, error }
      : { id: m.id, pixels: m.pixels, blob: new Blob([Uint8Array.of(m.id, bytes[0])]) }
    this.onmessage({ data: reply })
    return m
  }
  terminate() {
    this.terminated = true
  }
}

function encoderWith(count = 2) {
  const workers = []
  let reads = 0
  const encoder = createWorkerJpegEncoder({
    width: W,
    height: H,
    workers: count,
    createWorker: () => {
      const w = new StandInWorker()
      workers.push(w)
      return w
    },
    // The canvas stand-in is a number; its pixels all hold it.
    readInto: (canvas, view) => {
      reads++
      expect(view.length).toBe(W * H * 4)
      view.fill(canvas)
    },
  })
  return { encoder, workers, reads: () => reads }
}

describe('JPEG encoding on workers', () => {
  it('answers each frame its own picture, whatever order the workers finish in', async () => {
    const { encoder, workers } = encoderWith(2)
    const pictures = [10, 11, 12, 13].map((shade) => encoder.encode(shade))
    // Frames go to the workers in turn.
    expect(workers.map((w) => w.inbox.map((m) => m.id))).toEqual([
      [0, 2],
      [1, 3],
    ])
    workers[1].answer(1)
    workers[0].answer(1)
    workers[1].answer(0)
    workers[0].answer(0)
    const got = await Promise.all(pictures)
    expect(got.map((p) => Array.from(p))).toEqual([
      [0, 10],
      [1, 11],
      [2, 12],
      [3, 13],
    ])
  })

  it('uses a buffer again once it is back, and grows the pool only while frames are on their way', async () => {
    const { encoder, workers } = encoderWith(1)
    const seen = new Set()
    for (let round = 0; round < 5; round++) {
      const two = [encoder.encode(1), encoder.encode(2)]
      for (const m of workers[0].inbox) seen.add(m.pixels)
      workers[0].answer()
      workers[0].answer()
      await Promise.all(two)
    }
    expect(seen.size).toBe(2)
  })

  it('reads only the backdrop of a frame given as layers, and posts the layers', async () => {
    const { encoder, workers, reads } = encoderWith(1)
    const line = { words: [{ w: '风吹', start: 1, end: 2 }] }
    const picture = encoder.encode({
      backdrop: { width: 2, height: 1, read: (view) => view.fill(7) },
      line,
      t: 1.5,
      hit: 0.25,
      centreY: 1,
    })
    const m = workers[0].inbox[0]
    expect(reads()).toBe(0)
    expect(m.pixels.byteLength).toBe(2 * 1 * 4)
    expect(m.layers).toEqual({ backdropWidth: 2, backdropHeight: 1, line, t: 1.5, hit: 0.25, centreY: 1 })
    expect([m.width, m.height]).toEqual([W, H])
    workers[0].answer()
    expect(Array.from(await picture)).toEqual([0, 7])
  })

  it('fails a frame the worker could not encode, and every frame once a worker is lost', async () => {
    const { encoder, workers } = encoderWith(2)
    const [a, b, c] = [1, 2, 3].map((shade) => encoder.encode(shade))
    workers[0].answer(0, { error: 'no JPEG encoder' })
    await expect(a).rejects.toThrow('录制失败')
    // b's picture waits for c's to be read with it; c's worker is lost.
    workers[1].answer()
    workers[0].onerror({ preventDefault() {} })
    expect(Array.from(await b)).toEqual([1, 2])
    await expect(c).rejects.toThrow('录制失败')
    await expect(encoder.encode(4)).rejects.toThrow('录制失败')
  })

  it('ends its workers when closed; pictures still on their way fail', async () => {
    const { encoder, workers } = encoderWith(3)
    const pending = encoder.encode(1)
    encoder.close()
    expect(workers.every((w) => w.terminated)).toBe(true)
    await expect(pending).rejects.toThrow('录制已停止')
  })

  it.each([
    [1, 1],
    [2, 1],
    [8, 4],
    [32, 4],
  ])('with %i cores uses %i workers', (cores, workers) => {
    expect(jpegWorkerCount(cores)).toBe(workers)
  })
})
