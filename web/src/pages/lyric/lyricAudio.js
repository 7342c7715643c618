// The song as the page reads it: waveform peaks for the audio row and the
// loudness drive of the background, from the decoded first channel.
import { decodeBytes } from '../../audio/audioDecode.js'
import { analyzeAudioDrive } from './songStructure.js'
import { fetchLocalFile } from '../../native/localFileErrors.js'

// Each column: the largest absolute value over its share, every 8th sample.
export function waveformPeaks(channel, count = 1800) {
  const share = Math.max(1, Math.floor(channel.length / count))
  const peaks = new Array(count).fill(0)
  for (let c = 0; c < count; c++) {
    const from = c * share
    const to = Math.min(channel.length, from + share)
    let top = 0
    for (let i = from; i < to; i += 8) top = Math.max(top, Math.abs(channel[i]))
    peaks[c] = top
  }
  return peaks
}

export async function readSong(url) {
  const res = await fetchLocalFile(url)
  const audio = await decodeBytes(await res.arrayBuffer())
  const channel = audio.getChannelData(0)
  return {
    duration: audio.duration,
    peaks: waveformPeaks(channel),
    features: analyzeAudioDrive(channel, audio.sampleRate),
  }
}
