// The song's mono samples averaged down to 11,025 Hz (four samples, and the
// first of the next four, per value; at most 480 s): the analysis reads
// energy and texture from it. Made in the analysis worker, where the samples
// are, so that the page's thread never walks them.
export const ENV_RATE = 11025
const MAX_SECONDS = 480

export function envelope11k(samples) {
  const len = Math.min(Math.floor(samples.length / 4), MAX_SECONDS * ENV_RATE)
  const out = new Float32Array(len)
  for (let l = 0; l < len; l++) {
    const a = 4 * l
    const b = Math.min(samples.length, 4 * (l + 1) + 1)
    let s = 0
    for (let i = a; i < b; i++) s += samples[i]
    out[l] = s / (b - a)
  }
  return out
}
