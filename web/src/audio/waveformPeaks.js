// Waveform peaks: the largest absolute sample of the first two channels in
// each of `buckets` equal slices of the audio (an AudioBuffer, or anything
// with numberOfChannels and getChannelData).
export function peaksOf(audio, buckets) {
  const channels = Array.from({ length: Math.min(2, audio.numberOfChannels ?? 1) }, (_, c) =>
    audio.getChannelData(c),
  )
  const len = channels[0]?.length ?? 0
  const out = new Float32Array(buckets)
  for (let b = 0; b < buckets; b++) {
    const from = Math.floor((b * len) / buckets)
    const to = Math.max(from + 1, Math.floor(((b + 1) * len) / buckets))
    let m = 0
    for (const ch of channels) for (let i = from; i < Math.min(to, len); i++) m = Math.max(m, Math.abs(ch[i]))
    out[b] = m
  }
  return out
}
