// 16-bit stereo PCM WAV bytes from two channels of floats in [-1, 1] (values
// outside are clamped). Negative samples scale by 32768 and positive by 32767;
// `round` chooses rounding to nearest over cutting towards zero, since the
// mix renderer and the genre preview have always written their files apart.
// `onPiece(fraction)`, when given, hears how far it got (see inPieces).
import { inPieces } from './inPieces.js'

const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1

export function encodeStereoWav16(left, right, rate, { round = false, onPiece = null } = {}) {
  const frames = Math.min(left.length, right.length)
  const dataLength = frames * 4
  const buf = new ArrayBuffer(44 + dataLength)
  const v = new DataView(buf)
  const text = (at, s) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)))
  text(0, 'RIFF')
  v.setUint32(4, 36 + dataLength, true)
  text(8, 'WAVE')
  text(12, 'fmt ')
  v.setUint32(16, 16, true)
  v.setUint16(20, 1, true)
  v.setUint16(22, 2, true)
  v.setUint32(24, rate, true)
  v.setUint32(28, rate * 4, true)
  v.setUint16(32, 4, true)
  v.setUint16(34, 16, true)
  text(36, 'data')
  v.setUint32(40, dataLength, true)
  const toInt = round ? Math.round : Math.trunc
  const sample = (x) => {
    const c = Math.max(-1, Math.min(1, x))
    return toInt(c < 0 ? c * 32768 : c * 32767)
  }
  if (LITTLE_ENDIAN) {
    // The samples written through a plain array in the machine's own order,
    // which is the file's: a DataView call per sample made a long mix's five
    // WAVs take seconds.
    const out = new Int16Array(buf, 44, frames * 2)
    inPieces(frames, onPiece, (from, to) => {
      for (let i = from; i < to; i++) {
        out[2 * i] = sample(left[i])
        out[2 * i + 1] = sample(right[i])
      }
    })
  } else {
    inPieces(frames, onPiece, (from, to) => {
      for (let i = from, at = 44 + 4 * from; i < to; i++, at += 4) {
        v.setInt16(at, sample(left[i]), true)
        v.setInt16(at + 2, sample(right[i]), true)
      }
    })
  }
  return new Uint8Array(buf)
}
