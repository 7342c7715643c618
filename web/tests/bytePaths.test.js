// Paths whose bytes are no UTF-8, as the sample index gives them
// (relpath_raw): the page's string and the file address both lead back to
// the same bytes, where U+FFFD in the display text would lead nowhere.
import { describe, expect, it } from 'vitest'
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
