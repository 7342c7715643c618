// Local files the page reads through its asset address (korval-asset://),
// and a picture decoder standing in for the web view's: it reads what
// begins like a PNG, JPEG, GIF or WebP file and, as a real one does, rejects
// anything else.
import { vi } from 'vitest'

export const PNG = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13)
const SIGNATURES = [
  [0x89, 0x50, 0x4e, 0x47],
  [0xff, 0xd8, 0xff],
  [0x47, 0x49, 0x46, 0x38],
  [0x52, 0x49, 0x46, 0x46],
]

export function installLocalFiles(files) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url) => {
      const path = decodeURIComponent(String(url).replace('korval-asset://localhost', ''))
      if (!(path in files)) return new Response('', { status: 404 })
      return new Response(files[path])
    }),
  )
  vi.stubGlobal(
    'createImageBitmap',
    vi.fn(async (blob) => {
      const head = new Uint8Array(await blob.arrayBuffer()).slice(0, 4)
      if (!SIGNATURES.some((sig) => sig.every((b, i) => head[i] === b)))
        throw new DOMException('The source image could not be decoded.', 'InvalidStateError')
      return { width: 1, height: 1, close() {} }
    }),
  )
}
