// Paths whose bytes are no UTF-8, as the sample index gives them
// (relpath_raw): the page's string and the file address both lead back to
// the same bytes, where U+FFFD in the display text would lead nowhere.
import { describe, expect, it } from 'vitest'
import fc from 'fast-check'
import { hasEscapedBytes, localFileUrlOfBytePath, pathOfBytesText } from '../src/native/bytePaths.js'
import { itemPathOf, absPathOf } from '../src/pages/arrange/auto/packPlanner.js'

describe('paths written as bytes text', () => {
  const cases = [
    // [bytes text, the address of /lib/<path>]
    ['Vol 1/Kick %FF.wav', 'korval-asset://localhost/lib/Vol%201/Kick%20%FF.wav'],
    ['Vol 1/Snare %C3( 100%25.wav', 'korval-asset://localhost/lib/Vol%201/Snare%20%C3(%20100%25.wav'],
    ['Vol 1/%E9t%E9/鼓 Clap.wav', 'korval-asset://localhost/lib/Vol%201/%E9t%E9/%E9%BC%93%20Clap.wav'],
  ]
  it.each(cases)('%s reaches its own bytes', (text, url) => {
    const path = pathOfBytesText(text)
    expect(hasEscapedBytes(path)).toBe(true)
    expect(localFileUrlOfBytePath(absPathOf('/lib', path))).toBe(url)
  })

  it('keeps valid UTF-8 bytes written as escapes as text', () => {
    expect(pathOfBytesText('a%25b%E9%BC%93')).toBe('a%b鼓')
    expect(hasEscapedBytes(pathOfBytesText('a%25b%E9%BC%93'))).toBe(false)
  })

  it('refuses a text that is not in the form', () => {
    expect(pathOfBytesText('bad %G1')).toBe(null)
    expect(pathOfBytesText('cut %F')).toBe(null)
  })

  it('takes an item path from relpath_raw when there is one', () => {
    expect(itemPathOf({ relpath: 'Vol 1/Kick.wav' })).toBe('Vol 1/Kick.wav')
    const item = { relpath: 'Vol 1/Kick \uFFFD.wav', relpath_raw: 'Vol 1/Kick %FE.wav' }
    expect(itemPathOf(item)).toBe('Vol 1/Kick \uDCFE.wav')
    expect(itemPathOf(item)).not.toBe(itemPathOf({ ...item, relpath_raw: 'Vol 1/Kick %FF.wav' }))
  })
})

// The sample index writes a name's bytes as text: valid UTF-8 as it stands,
// "%" as "%25", every other byte as "%XX". A sequence counts as valid when a
// strict decoder takes it as one character.
const strict = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true })
function validLength(bytes, i) {
  for (let n = 1; n <= 4 && i + n <= bytes.length; n++) {
    try {
      if ([...strict.decode(bytes.subarray(i, i + n))].length === 1) return n
    } catch {
      // not a whole character yet
    }
  }
  return 0
}
function bytesText(bytes) {
  let out = ''
  for (let i = 0; i < bytes.length;) {
    const n = validLength(bytes, i)
    const hex = (b) => '%' + b.toString(16).toUpperCase().padStart(2, '0')
    if (n === 0 || bytes[i] === 0x25) out += hex(bytes[i])
    else out += strict.decode(bytes.subarray(i, i + n))
    i += n || 1
  }
  return out
}
// The bytes a korval-asset address names.
function bytesOfAddress(url) {
  const rest = url.slice('korval-asset://localhost'.length)
  const out = []
  for (let i = 0; i < rest.length;) {
    if (rest[i] === '%') {
      out.push(parseInt(rest.slice(i + 1, i + 3), 16))
      i += 3
    } else {
      out.push(...new TextEncoder().encode(rest[i]))
      i += 1
    }
  }
  return Uint8Array.from(out)
}

describe('any name, written as bytes text, leads back to its bytes', () => {
  // Names made of pieces: text (any character, and a few that matter to the
  // form), and bytes that are no text.
  const piece = fc.oneof(
    fc.string({ unit: 'grapheme', maxLength: 4 }).map((s) => new TextEncoder().encode(s)),
    fc
      .constantFrom('%', '%25', '\uFEFF', '\uFFFD', '鼓', 'é', '\u{1F941}', ' ')
      .map((s) => new TextEncoder().encode(s)),
    fc.uint8Array({ minLength: 1, maxLength: 4 }),
    fc
      .constantFrom([0xff], [0xc3], [0xed, 0xa0, 0x80], [0xf4, 0x90, 0x80, 0x80], [0xe9])
      .map((b) => Uint8Array.from(b)),
  )
  const name = fc
    .array(piece, { minLength: 1, maxLength: 8 })
    .map((pieces) => Uint8Array.from(pieces.flatMap((p) => [...p]).filter((b) => b !== 0x2f && b !== 0)))
    .filter((b) => b.length > 0)

  it('through the page string to the file address', () => {
    fc.assert(
      fc.property(name, (bytes) => {
        const path = pathOfBytesText(bytesText(bytes))
        expect(path).not.toBe(null)
        const url = localFileUrlOfBytePath(absPathOf('/lib', path))
        expect(bytesOfAddress(url)).toEqual(Uint8Array.from([...new TextEncoder().encode('/lib/'), ...bytes]))
      }),
      { numRuns: 500 },
    )
  })

  it('keeps a zero-width no-break space (U+FEFF), which a decoder takes for a byte-order mark', () => {
    const path = pathOfBytesText('\uFEFFKick %FF.wav')
    expect(path).toBe('\uFEFFKick \uDCFF.wav')
    expect(localFileUrlOfBytePath(absPathOf('/lib', path))).toBe(
      'korval-asset://localhost/lib/%EF%BB%BFKick%20%FF.wav',
    )
  })
})
