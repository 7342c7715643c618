// Decoding local audio files in the page. Files longer than the page can
// hold decoded are refused before they are read.
import { isInsideShell, localFileUrl } from '../native/korval.js'
import { musicApi } from '../frame/api/musicApi.js'
import { timed } from '../frame/phaseTiming.js'

// Decoded audio takes about 350 KB a second (stereo float): past this the
// web view would run out of memory instead of answering.
export const MAX_DECODE_SECONDS = 20 * 60

function audioContextClass() {
  const C = globalThis.AudioContext ?? globalThis.webkitAudioContext
  if (!C) throw new Error('当前环境无法解码音频')
  return C
}

// Decoding contexts, one for each rate asked for (none: the web view's own),
// made on first use and kept for the page's life. A context is never closed:
// its close() stopped its audio output on the page's thread and held it for
// most of a second each time. Decoding needs no running context, so it is
// never resumed and plays nothing.
const decoders = new Map()

export function decodingContext(sampleRate) {
  const key = sampleRate ?? 'default'
  if (!decoders.has(key)) {
    const Ctx = audioContextClass()
    decoders.set(key, sampleRate ? new Ctx({ sampleRate }) : new Ctx())
  }
  return decoders.get(key)
}

// Tests start each case without kept contexts.
export function forgetDecodingContexts() {
  decoders.clear()
}

export async function decodeBytes(bytes) {
  if (!bytes || bytes.byteLength === 0) throw new Error('音频文件为空（0 字节）')
  const context = timed('decode: open audio context', () => decodingContext())
  try {
    return await timed('decode: decodeAudioData', () => context.decodeAudioData(bytes))
  } catch (e) {
    throw new Error(`无法解码音频：${e?.message || '格式不受支持'}`)
  }
}

// Fails for a file longer than the page can hold decoded (when its length
// can be read without decoding it).
export async function refuseTooLong(path) {
  if (!isInsideShell()) return
  let seconds = 0
  try {
    seconds = Number((await musicApi.readAudioMeta(path))?.duration_secs) || 0
  } catch {
    return
  }
  if (seconds > MAX_DECODE_SECONDS)
    throw new Error(
      `音频过长（${Math.round(seconds / 60)} 分钟），请先剪成 ${MAX_DECODE_SECONDS / 60} 分钟以内的片段再试`,
    )
}

export async function decodeAudioPath(path) {
  await refuseTooLong(path)
  const res = await fetch(localFileUrl(path))
  if (!res.ok) throw new Error(`读取失败 (${res.status})`)
  return decodeBytes(await timed('decode: read bytes', () => res.arrayBuffer()))
}

export async function decodeAudioFile(file) {
  return decodeBytes(await file.arrayBuffer())
}

export function channelsOf(audio) {
  return Array.from({ length: audio.numberOfChannels ?? 1 }, (_, c) => audio.getChannelData(c))
}
