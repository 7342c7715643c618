// FL Studio projects taken out of a ZIP archive in the page. Every offset
// and length the archive states is checked against its bytes, and what an
// entry inflates to is capped, so a damaged or hostile archive fails with
// a text instead of reading past the buffer or filling the memory.

export const MAX_ENTRY_BYTES = 64 * 1024 * 1024
export const MAX_ARCHIVE_BYTES = 256 * 1024 * 1024

const EOCD = 0x06054b50
const CENTRAL = 0x02014b50
const LOCAL = 0x04034b50

class ZipError extends Error {}

const invalid = (name) => new ZipError(`${name} 不是有效 zip`)

function isProject(bytes) {
  return (
    bytes.length >= 22 && bytes[0] === 0x46 && bytes[1] === 0x4c && bytes[2] === 0x68 && bytes[3] === 0x64
  )
}

async function inflateRaw(data, limit, tooLarge) {
  if (typeof DecompressionStream === 'undefined') throw new ZipError('当前环境无法解压 zip，请改选 .flp')
  const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate-raw'))
  const reader = stream.getReader()
  const parts = []
  let size = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    size += value.length
    if (size > limit) {
      await reader.cancel().catch(() => {})
      throw tooLarge()
    }
    parts.push(value)
  }
  const out = new Uint8Array(size)
  let at = 0
  for (const p of parts) {
    out.set(p, at)
    at += p.length
  }
  return out
}

function findEndRecord(view) {
  const last = view.byteLength - 22
  for (let pos = last; pos >= 0 && pos >= last - 65535; pos--) {
    if (view.getUint32(pos, true) === EOCD) return pos
  }
  return -1
}

// The .flp projects in the archive: [{ name, data }].
export async function flpFilesFromZip(bytes, archiveName, limits = {}) {
  const maxEntry = limits.maxEntry ?? MAX_ENTRY_BYTES
  const maxTotal = limits.maxTotal ?? MAX_ARCHIVE_BYTES
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const end = findEndRecord(view)
  if (end < 0) throw invalid(archiveName)
  const count = view.getUint16(end + 10, true)
  let pos = view.getUint32(end + 16, true)
  if (pos > end) throw invalid(archiveName)

  const decoder = new TextDecoder()
  const projects = []
  let total = 0
  for (let i = 0; i < count && pos + 46 <= end && view.getUint32(pos, true) === CENTRAL; i++) {
    const method = view.getUint16(pos + 10, true)
    const compressed = view.getUint32(pos + 20, true)
    const nameLen = view.getUint16(pos + 28, true)
    const extraLen = view.getUint16(pos + 30, true)
    const commentLen = view.getUint16(pos + 32, true)
    const local = view.getUint32(pos + 42, true)
    const next = pos + 46 + nameLen + extraLen + commentLen
    if (next > end) throw invalid(archiveName)
    const entryName = decoder.decode(bytes.subarray(pos + 46, pos + 46 + nameLen))
    pos = next

    const lower = entryName.toLowerCase()
    if (!lower.endsWith('.flp') || lower.endsWith('/')) continue
    if (local + 30 > bytes.length || view.getUint32(local, true) !== LOCAL) continue
    const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true)
    if (start + compressed > bytes.length) throw invalid(archiveName)
    const raw = bytes.subarray(start, start + compressed)

    let data
    const tooLarge = () =>
      new ZipError(`${archiveName} 里的 ${entryName} 解压后太大（超过 ${maxEntry >> 20} MB）`)
    if (method === 0) {
      if (raw.length > maxEntry) throw tooLarge()
      data = raw.slice()
    } else if (method === 8) {
      try {
        data = await inflateRaw(raw, Math.min(maxEntry, maxTotal - total), tooLarge)
      } catch (e) {
        if (e instanceof ZipError) throw e
        throw invalid(archiveName)
      }
    } else {
      continue
    }
    total += data.length
    if (!isProject(data)) continue
    const base = entryName.replace(/\\/g, '/').split('/').pop()
    projects.push({ name: base || `${archiveName}.flp`, data })
  }
  return projects
}
