// Samples of a plain WAV file (the stems this program and the separator
// write): integer PCM of 8, 16, 24 or 32 bits or IEEE floats of 32 or 64
// bits, one or two channels, read as floats the way the web view's own
// decoder scales them (a signed integer over 2^(bits-1); 8-bit samples are
// unsigned around 128). Anything else answers null and is left to the web
// view's decoder.

const MIN_RATE = 3000
const MAX_RATE = 384000
const PCM = 1
const FLOAT = 3
const EXTENSIBLE = 0xfffe

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1

function tagAt(view, at) {
  let s = ''
  for (let i = 0; i < 4; i++) s += String.fromCharCode(view.getUint8(at + i))
  return s
}

function formatOf(view, at, size) {
  if (size < 16) return null
  let tag = view.getUint16(at, true)
  const bits = view.getUint16(at + 14, true)
  if (tag === EXTENSIBLE) {
    // The real format is the first two bytes of the sub-format's GUID; a
    // sample narrower than its container is left to the web view.
    if (size < 40 || view.getUint16(at + 18, true) !== bits) return null
    tag = view.getUint16(at + 24, true)
  }
  return {
    tag,
    channels: view.getUint16(at + 2, true),
    sampleRate: view.getUint32(at + 4, true),
    blockAlign: view.getUint16(at + 12, true),
    bits,
  }
}

function readable(f) {
  if (!f || f.channels < 1 || f.channels > 2) return false
  if (f.sampleRate < MIN_RATE || f.sampleRate > MAX_RATE) return false
  if (f.blockAlign !== (f.channels * f.bits) / 8) return false
  if (f.tag === PCM) return [8, 16, 24, 32].includes(f.bits)
  return f.tag === FLOAT && (f.bits === 32 || f.bits === 64)
}

// One function per sample kind: the value of sample `i` (counted over the
// interleaved data) as a float.
function sampleReader(buffer, view, at, f, count) {
  const aligned = LITTLE_ENDIAN && at % (f.bits / 8) === 0
  if (f.tag === FLOAT && f.bits === 32) {
    if (aligned) {
      const s = new Float32Array(buffer, at, count)
      return (i) => s[i]
    }
    return (i) => view.getFloat32(at + i * 4, true)
  }
  if (f.tag === FLOAT) {
    if (aligned) {
      const s = new Float64Array(buffer, at, count)
      return (i) => s[i]
    }
    return (i) => view.getFloat64(at + i * 8, true)
  }
  if (f.bits === 8) {
    const s = new Uint8Array(buffer, at, count)
    return (i) => (s[i] - 128) / 128
  }
  if (f.bits === 16) {
    if (aligned) {
      const s = new Int16Array(buffer, at, count)
      return (i) => s[i] / 32768
    }
    return (i) => view.getInt16(at + i * 2, true) / 32768
  }
  if (f.bits === 24) {
    const s = new Uint8Array(buffer, at, count * 3)
    return (i) => {
      const b = i * 3
      return (((s[b] | (s[b + 1] << 8) | (s[b + 2] << 16)) << 8) >> 8) / 8388608
    }
  }
  if (aligned) {
    const s = new Int32Array(buffer, at, count)
    return (i) => s[i] / 2147483648
  }
  return (i) => view.getInt32(at + i * 4, true) / 2147483648
}

// { sampleRate, channels: [Float32Array, ...] } from the bytes of a WAV
// file, or null when this reader does not take the file. A data chunk that
// says it is longer than the file (a recording cut short, or one written as
// a stream) is read as far as the file goes, in whole frames.
export function readWav(buffer) {
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength < 12) return null
  const view = new DataView(buffer)
  if (tagAt(view, 0) !== 'RIFF' || tagAt(view, 8) !== 'WAVE') return null
  let format = null
  let at = 12
  while (at + 8 <= buffer.byteLength) {
    const id = tagAt(view, at)
    const size = view.getUint32(at + 4, true)
    const body = at + 8
    if (id === 'fmt ') {
      if (body + Math.min(size, 40) > buffer.byteLength) return null
      format = formatOf(view, body, size)
    } else if (id === 'data') {
      if (!readable(format)) return null
      const frames = Math.floor(Math.min(size, buffer.byteLength - body) / format.blockAlign)
      if (frames === 0) return null
      const n = format.channels
      const sample = sampleReader(buffer, view, body, format, frames * n)
      const channels = Array.from({ length: n }, () => new Float32Array(frames))
      for (let c = 0; c < n; c++) {
        const out = channels[c]
        for (let i = 0, k = c; i < frames; i++, k += n) out[i] = sample(k)
      }
      return { sampleRate: format.sampleRate, channels }
    }
    // Chunks are padded to an even length.
    at = body + size + (size & 1)
  }
  return null
}
