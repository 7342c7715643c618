// The page's way to the native side: commands, events and local files. The
// shell publishes window.__KORVAL__ before any page script runs.

import { hasEscapedBytes, localFileUrlOfBytePath } from './bytePaths.js'

function shell() {
  const k = typeof window !== 'undefined' ? window.__KORVAL__ : undefined
  if (!k) throw new Error('本程序的原生接口不可用')
  return k
}

// True when the page runs inside the program's window rather than in a
// plain browser (a development server, a test).
export function isInsideShell() {
  return typeof window !== 'undefined' && !!window.__KORVAL__
}

// Without the shell a call fails like a command would: a rejected promise.
export function invoke(command, args = {}) {
  try {
    return shell().invoke(command, args)
  } catch (e) {
    return Promise.reject(e)
  }
}

export function listen(event, handler) {
  try {
    return shell().listen(event, handler)
  } catch (e) {
    return Promise.reject(e)
  }
}

// The promise of a command the shell asked as the document started (the
// remembered session), once; null when there is none to take (a page outside
// the program, or the answer already taken).
export function takeEarlyAnswer(command) {
  const k = typeof window !== 'undefined' ? window.__KORVAL__ : undefined
  return (k && typeof k.takeEarlyAnswer === 'function' && k.takeEarlyAnswer(command)) || null
}

// A path holding bytes that are no text (see bytePaths.js) is given its
// address here: the shell's form would have to encode characters that stand
// for bytes.
export function localFileUrl(path) {
  if (hasEscapedBytes(path)) return localFileUrlOfBytePath(path)
  return shell().localFileUrl(path)
}

// An address of the program's loopback file server, the one road by which
// media elements (and the lyric export's posts) reach local files.
export function isLocalServerAddress(address) {
  return /^http:\/\/127\.0\.0\.1:\d+\//.test(address)
}

// False inside the program when its file server could not start: files then
// come as korval-asset:// addresses, which fetch reads but no player plays.
export function localFilesPlayable() {
  return !isInsideShell() || isLocalServerAddress(shell().localFileUrl('/'))
}

export const SERVER_BASE_URL = __KORVAL_SERVER_URL__
