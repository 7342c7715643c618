// Base64 to and from bytes. The web view's own decoder is used where it
// has one; the fallback goes through atob.

// Base64 of bytes, in pieces small enough for String.fromCharCode.
export function bytesToBase64(bytes) {
  let text = ''
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(text)
}

export function base64ToBytes(text) {
  const s = String(text ?? '')
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(s)
  const raw = atob(s)
  const out = new Uint8Array(raw.length)
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i)
  return out
}
