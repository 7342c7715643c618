// @vitest-environment node
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { createServer } from 'node:http'
import { chunkedWriter, nextFrameTimes, recordFrames } from '../src/pages/lyric/frameRecorder.js'
import { recordingWriter } from '../src/pages/lyric/lyricExport.js'
import { sizeBytes } from '../src/pages/lyric/matroskaWriter.js'

let dir
let jpegs
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'lyric-rec-'))
  // Real JPEG pictures: a moving test pattern, 12 frames of 320 x 180.
  execFileSync('ffmpeg', [
    '-v',
    'error',
    '-f',
    'lavfi',
    '-i',
    'testsrc2=s=320x180:r=30:d=0.4',
    '-q:v',
    '5',
    join(dir, 'p_%02d.jpg'),
  ])
  jpegs = readdirSync(dir)
    .filter((n) => n.endsWith('.jpg'))
    .sort()
    .map((n) => new Uint8Array(readFileSync(join(dir, n))))
})
afterAll(() => rmSync(dir, { recursive: true, force: true }))

function probe(file) {
  const out = execFileSync('ffprobe', [
    '-v',
    'error',
    '-count_frames',
    '-show_entries',
    'format=format_name,duration:stream=codec_name,width,height,nb_read_frames,avg_frame_rate',
    '-of',
    'json',
    file,
  ])
  return JSON.parse(String(out))
}

describe('recorder of our own', () => {
  it.each([
    ['a partial last cluster', 2.5, 75],
    ['whole clusters only', 1, 30],
    ['less than one frame of song', 0.01, 1],
  ])('writes a Matroska stream ffprobe reads back (%s)', async (_name, duration, frames) => {
    const pieces = []
    const drawn = []
    let n = 0
    const total = await recordFrames({
      duration,
      width: 320,
      height: 180,
      draw: (t) => drawn.push(t),
      encode: async () => jpegs[n++ % jpegs.length],
      write: async (bytes) => pieces.push(Uint8Array.from(bytes)),
    })
    expect(total).toBe(frames)
    // Time advances by whole frames, never by the clock.
    expect(drawn.slice(0, 3)).toEqual([0, 1 / 30, 2 / 30].slice(0, frames))
    const file = join(dir, `out-${frames}.webm`)
    writeFileSync(file, Buffer.concat(pieces))
    const info = probe(file)
    expect(info.format.format_name).toContain('matroska')
    expect(Number(info.format.duration)).toBeCloseTo(frames / 30, 1)
    expect(info.streams).toHaveLength(1)
    expect(info.streams[0]).toMatchObject({
      codec_name: 'mjpeg',
      width: 320,
      height: 180,
      avg_frame_rate: '30/1',
      nb_read_frames: String(frames),
    })
  })

  it('keeps frames in order when encoding finishes out of order', async () => {
    // Later pictures finish first; the stream must still hold them in frame order.
    const pieces = []
    let n = 0
    await recordFrames({
      duration: 0.2,
      width: 320,
      height: 180,
      draw: () => {},
      encode: () => {
        const i = n++
        return new Promise((r) => setTimeout(() => r(jpegs[i]), 30 - i * 4))
      },
      write: async (bytes) => pieces.push(Uint8Array.from(bytes)),
    })
    const file = join(dir, 'order.mkv')
    writeFileSync(file, Buffer.concat(pieces))
    const sizes = String(
      execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'packet=size', '-of', 'csv=p=0', file]),
    )
      .trim()
      .split('\n')
      .map(Number)
    expect(sizes).toEqual(jpegs.slice(0, 6).map((j) => j.length))
  })

  it('tells ahead the very times the next frames are drawn at', async () => {
    // Work started ahead (the glow) is found again by its frame's time: a
    // time off in its last bit (t + 1/30 is, for about one frame in four)
    // would leave that work unused.
    const drawn = []
    await recordFrames({
      duration: 60,
      width: 320,
      height: 180,
      draw: (t) => drawn.push(t),
      encode: async () => jpegs[0],
      write: async () => {},
    })
    const wrong = drawn.slice(0, -2).filter((t, i) => {
      const [next, afterNext] = nextFrameTimes(t, 2)
      return next !== drawn[i + 1] || afterNext !== drawn[i + 2]
    })
    expect(wrong).toEqual([])
  })

  it('stops at the first failed write and leaves no picture promise unhandled', async () => {
    let writes = 0
    await expect(
      recordFrames({
        duration: 3,
        width: 320,
        height: 180,
        draw: () => {},
        encode: async () => jpegs[0],
        write: async () => {
          if (++writes === 1) throw new Error('磁盘已满')
        },
      }),
    ).rejects.toThrow('磁盘已满')
  })
})

describe('pictures as Blobs', () => {
  // The stream as one array, whichever kind of pieces were written.
  async function record(asBlobs) {
    const writes = []
    let n = 0
    await recordFrames({
      duration: 2.5,
      width: 320,
      height: 180,
      draw: () => {},
      encode: async () => {
        const jpeg = jpegs[n++ % jpegs.length]
        return asBlobs ? new Blob([jpeg]) : jpeg
      },
      write: async (piece) => writes.push(piece instanceof Blob ? piece : Uint8Array.from(piece)),
    })
    const parts = await Promise.all(
      writes.map(async (w) => (w instanceof Blob ? new Uint8Array(await w.arrayBuffer()) : w)),
    )
    return { writes, bytes: Buffer.concat(parts) }
  }

  it('are written unread, as whole Blobs, into the very stream their bytes make', async () => {
    const [bytes, blobs] = [await record(false), await record(true)]
    expect(blobs.writes.every((w) => w instanceof Blob)).toBe(true)
    expect(blobs.bytes.equals(bytes.bytes)).toBe(true)
  })
})

describe('the recording writer', () => {
  let server
  let address
  const posts = []
  beforeAll(async () => {
    server = createServer((req, res) => {
      const parts = []
      req.on('data', (d) => parts.push(d))
      req.on('end', () => {
        posts.push({ method: req.method, url: req.url, body: Buffer.concat(parts) })
        if (req.url.endsWith('.no')) {
          res.writeHead(400, { 'Content-Type': 'text/plain; charset=utf-8' })
          res.end('不是这次导出的录制文件')
        } else {
          res.writeHead(204)
          res.end()
        }
      })
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    address = `http://127.0.0.1:${server.address().port}/token/tmp/r.webm`
  })
  afterAll(() => server.close())

  it('posts pieces to the local address, Blobs and bytes alike, and fails with the answer', async () => {
    const writer = recordingWriter('/tmp/r.webm', address)
    expect(writer.blobs).toBe(true)
    await writer.write(new Blob([Uint8Array.from([1, 2]), Uint8Array.from([3])]))
    await writer.write(Uint8Array.from([0, 255]))
    expect(posts.map((p) => [p.method, p.url, Array.from(p.body)])).toEqual([
      ['POST', '/token/tmp/r.webm', [1, 2, 3]],
      ['POST', '/token/tmp/r.webm', [0, 255]],
    ])
    await expect(recordingWriter('/tmp/r.no', `${address}.no`).write(Uint8Array.from([1]))).rejects.toThrow(
      '不是这次导出的录制文件',
    )
    await expect(
      recordingWriter('/tmp/r.webm', 'http://127.0.0.1:1/token/tmp/r.webm').write(Uint8Array.from([1])),
    ).rejects.toThrow('录制失败')
  })

  it('reads the pictures where the program serves no local files', () => {
    expect(recordingWriter('/tmp/r.webm', 'korval-asset://localhost/tmp/r.webm').blobs).toBe(false)
  })
})

describe('chunked writes', () => {
  it('sends every byte once, in order, in pieces no larger than the limit', async () => {
    const sent = []
    const w = chunkedWriter(async (b) => sent.push(Array.from(b)), 4)
    await w.push(Uint8Array.from([1, 2, 3]))
    await w.push(Uint8Array.from([4, 5, 6, 7, 8, 9]))
    await w.push(Uint8Array.from([10]))
    await w.flush()
    expect(sent).toEqual([[1, 2, 3, 4], [5, 6, 7, 8], [9], [10]])
  })

  it('holds pushed bytes while a batch is written, waits past the limit, and reports a failed write', async () => {
    const calls = []
    const w = chunkedWriter(
      (b) => new Promise((resolve, reject) => calls.push({ bytes: Array.from(b), resolve, reject })),
      2,
      4,
    )
    await w.push(Uint8Array.from([1, 2]))
    // The first batch is on its way and the push has already answered.
    expect(calls).toHaveLength(1)
    // While it is, pushes hold their bytes and answer at once...
    await w.push(Uint8Array.from([3, 4]))
    await w.push(Uint8Array.from([5]))
    expect(calls).toHaveLength(1)
    // ...until they would hold the limit: that push waits for the batch.
    let limitDone = false
    const atLimit = w.push(Uint8Array.from([6])).then(() => (limitDone = true))
    await new Promise((r) => setTimeout(r, 10))
    expect(limitDone).toBe(false)
    calls[0].resolve()
    await atLimit
    await new Promise((r) => setTimeout(r, 0))
    calls[1].resolve()
    await new Promise((r) => setTimeout(r, 0))
    calls[2].resolve()
    await new Promise((r) => setTimeout(r, 0))
    // Every byte once, in order, in pieces no larger than the size.
    expect(calls.map((c) => c.bytes)).toEqual([
      [1, 2],
      [3, 4],
      [5, 6],
    ])
    // Once the batch is written, the next full push sends at once.
    await w.push(Uint8Array.from([7, 8]))
    expect(calls).toHaveLength(4)
    calls[3].reject(new Error('磁盘已满'))
    await new Promise((r) => setTimeout(r, 0))
    await expect(w.push(Uint8Array.from([9]))).rejects.toThrow('磁盘已满')
    await expect(w.flush()).rejects.toThrow('磁盘已满')
  })
})

describe('element sizes', () => {
  it.each([
    [0, [0x80]],
    [126, [0xfe]],
    [127, [0x40, 0x7f]],
    [300, [0x41, 0x2c]],
    [16383, [0x20, 0x3f, 0xff]],
    [5_000_000, [0x10, 0x4c, 0x4b, 0x40]],
  ])('%i is written in the fewest bytes', (size, bytes) => {
    expect(Array.from(sizeBytes(size))).toEqual(bytes)
  })
})
