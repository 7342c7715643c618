// Paths whose bytes are no UTF-8. The native side writes such a path as text
// that can be turned back into its bytes: valid UTF-8 as it stands, "%" as
// "%25", every other byte as "%XX". The page holds the path as a string in
// which each byte that is no text is one character U+DC80 + byte (a lone
// surrogate, which no real text contains), so it can be joined and passed
// around like any path, and is turned back into the same bytes where a file
// address is made.

const ESCAPED_BYTE = /[\uDC80-\uDCFF]/
// A decoder takes EF BB BF at its start for a byte-order mark and drops it;
// in a name it is the character U+FEFF, kept like any other.
const UTF8 = new TextDecoder('utf-8', { ignoreBOM: true })

// The page's string for a path written as bytes text; null when the text is
// not in that form.
export function pathOfBytesText(text) {
  const s = String(text)
  const bytes = []
  for (let i = 0; i < s.length;) {
    if (s[i] === '%') {
      const hex = s.slice(i + 1, i + 3)
      if (!/^[0-9A-Fa-f]{2}$/.test(hex)) return null
      bytes.push(parseInt(hex, 16))
      i += 3
    } else {
      const cp = s.codePointAt(i)
      const ch = String.fromCodePoint(cp)
      bytes.push(...new TextEncoder().encode(ch))
      i += ch.length
    }
  }
  // Valid UTF-8 runs become text again; every other byte one escaped character.
  let out = ''
  let i = 0
  while (i < bytes.length) {
    const n = sequenceLength(bytes, i)
    if (n > 0) {
      out += UTF8.decode(new Uint8Array(bytes.slice(i, i + n)))
      i += n
    } else {
      out += String.fromCharCode(0xdc00 + bytes[i])
      i += 1
    }
  }
  return out
}

// Length of the valid UTF-8 sequence at bytes[i], 0 when there is none.
function sequenceLength(bytes, i) {
  const c = bytes[i]
  const cont = (k) => i + k < bytes.length && (bytes[i + k] & 0xc0) === 0x80
  if (c < 0x80) return 1
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0
  if (c >= 0xe0 && c <= 0xef) {
    if (!cont(1) || !cont(2)) return 0
    if ((c === 0xe0 && bytes[i + 1] < 0xa0) || (c === 0xed && bytes[i + 1] >= 0xa0)) return 0
    return 3
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0
    if ((c === 0xf0 && bytes[i + 1] < 0x90) || (c === 0xf4 && bytes[i + 1] >= 0x90)) return 0
    return 4
  }
  return 0
}

export function hasEscapedBytes(path) {
  return ESCAPED_BYTE.test(String(path))
}

// One path component percent-encoded, escaped bytes as the bytes they stand for.
function encodeComponent(component) {
  let out = ''
  let run = ''
  for (const ch of component) {
    const c = ch.charCodeAt(0)
    if (ch.length === 1 && c >= 0xdc80 && c <= 0xdcff) {
      out += encodeURIComponent(run) + '%' + (c - 0xdc00).toString(16).toUpperCase()
      run = ''
    } else {
      run += ch
    }
  }
  return out + encodeURIComponent(run)
}

// The local-file address of a path holding escaped bytes, in the form the
// shell gives for every other path.
export function localFileUrlOfBytePath(path) {
  const p = String(path)
  const abs = p.startsWith('/') ? p : '/' + p
  return 'korval-asset://localhost' + abs.split('/').map(encodeComponent).join('/')
}
