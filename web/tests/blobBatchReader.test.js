// Pictures read a batch at a time: each must get back exactly its own bytes.
import { describe, expect, it } from 'vitest'
import { createBlobBatchReader } from '../src/pages/lyric/blobBatchReader.js'

const bytesOf = (n, fill) => new Uint8Array(n).fill(fill)

describe('reading pictures a batch at a time', () => {
  it('answers each blob its own bytes, a full batch at once and the rest on flush', async () => {
    const reader = createBlobBatchReader({ batch: 3 })
    const sizes = [5, 0, 17, 1, 64, 3, 9]
    const settled = []
    const reads = sizes.map((n, i) => {
      const p = reader.add(new Blob([bytesOf(n, i + 1)]))
      p.then(() => settled.push(i))
      return p
    })
    await new Promise((r) => setTimeout(r, 20))
    // The seventh is alone in its batch: it waits for a flush.
    expect(settled.sort()).toEqual([0, 1, 2, 3, 4, 5])
    reader.flush()
    const got = await Promise.all(reads)
    expect(got.map((b) => b.length)).toEqual(sizes)
    got.forEach((b, i) => expect(b.every((v) => v === i + 1)).toBe(true))
  })

  it('fails every picture of a batch whose read failed', async () => {
    const broken = { size: 4, arrayBuffer: () => Promise.reject(new Error('gone')) }
    const originalBlob = globalThis.Blob
    // A joined blob that cannot be read, as when the web view dropped a part.
    globalThis.Blob = function () {
      return broken
    }
    try {
      const reader = createBlobBatchReader({ batch: 2, onError: () => new Error('录制失败') })
      const a = reader.add(broken)
      const b = reader.add(broken)
      await expect(a).rejects.toThrow('录制失败')
      await expect(b).rejects.toThrow('录制失败')
    } finally {
      globalThis.Blob = originalBlob
    }
  })
})
