// Reading an audio file for the page, off its thread: the file is fetched
// here and a WAV file (readWav) becomes float samples here too, with the
// waveform's peaks when asked for. Other files come back as their bytes,
// for the web view's decoder. On this machine kind a fresh page of memory
// costs tens of microseconds to touch, so putting a 40 MB file together and
// turning it into 40 MB of samples on the page's thread held it for a few
// hundred milliseconds; here it holds nothing the page waits on.
import { readWav } from './wavRead.js'
import { peaksOf } from './waveformPeaks.js'

const clock = () => globalThis.performance?.now?.() ?? Date.now()
// How often the share read so far is told, at most.
const PROGRESS_MS = 200

// The body's bytes, read piece by piece into one buffer of the length the
// server gave, telling `told(fraction)` as they come; a body of another
// length than announced is still read whole. Without a length, or with
// nobody to tell, the body is taken at once.
async function bodyBytes(res, told) {
  const length = Number(res.headers?.get?.('content-length')) || 0
  const reader = told && length > 0 ? res.body?.getReader?.() : null
  if (!reader) return res.arrayBuffer()
  let out = new Uint8Array(length)
  let at = 0
  let toldAt = clock()
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    if (at + value.length > out.length) {
      const grown = new Uint8Array(Math.max(2 * out.length, at + value.length))
      grown.set(out.subarray(0, at))
      out = grown
    }
    out.set(value, at)
    at += value.length
    if (clock() - toldAt >= PROGRESS_MS) {
      toldAt = clock()
      told(Math.min(1, at / length))
    }
  }
  return at === out.length ? out.buffer : out.buffer.slice(0, at)
}

// Answers one of:
//   { type: 'pcm', sampleRate, channels, peaks? }  the samples (handed over)
//   { type: 'bytes', bytes }                        for the web view's decoder
//   { type: 'status', status }                      the file server's refusal
//   { type: 'unreachable', message }                fetch itself failed here
// and, before it when `progress` is asked for, { type: 'progress', fraction }
// as the file's bytes come in.
export async function handleAudioRead(
  { url, peaks = 0, progress = false },
  answer,
  fetchFile = globalThis.fetch,
) {
  let res
  try {
    res = await fetchFile(url)
  } catch (e) {
    answer({ type: 'unreachable', message: e?.message || String(e) })
    return
  }
  if (!res.ok) {
    answer({ type: 'status', status: res.status })
    return
  }
  const bytes = await bodyBytes(res, progress ? (fraction) => answer({ type: 'progress', fraction }) : null)
  const wav = readWav(bytes)
  if (!wav) {
    answer({ type: 'bytes', bytes }, [bytes])
    return
  }
  const message = { type: 'pcm', sampleRate: wav.sampleRate, channels: wav.channels }
  if (peaks > 0)
    message.peaks = peaksOf(
      { numberOfChannels: wav.channels.length, getChannelData: (c) => wav.channels[c] },
      peaks,
    )
  answer(
    message,
    wav.channels.map((c) => c.buffer),
  )
}
