// Reading an audio file for the page, off its thread: the file is fetched
// here and a WAV file (readWav) becomes float samples here too, with the
// waveform's peaks when asked for. Other files come back as their bytes,
// for the web view's decoder. On this machine kind a fresh page of memory
// costs tens of microseconds to touch, so putting a 40 MB file together and
// turning it into 40 MB of samples on the page's thread held it for a few
// hundred milliseconds; here it holds nothing the page waits on.
import { readWav } from './wavRead.js'
import { peaksOf } from './waveformPeaks.js'

// Answers one of:
//   { type: 'pcm', sampleRate, channels, peaks? }  the samples (handed over)
//   { type: 'bytes', bytes }                        for the web view's decoder
//   { type: 'status', status }                      the file server's refusal
//   { type: 'unreachable', message }                fetch itself failed here
export async function handleAudioRead({ url, peaks = 0 }, answer, fetchFile = globalThis.fetch) {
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
  const bytes = await res.arrayBuffer()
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
