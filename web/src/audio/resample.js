// Mixing channels down to one and changing the sample rate by linear
// interpolation, with an optional cap on the length in seconds.

export function resampleMono(channels, sourceRate, targetRate, maxSeconds = Infinity, onStep) {
  const inLen = channels[0]?.length ?? 0
  const outLen = Math.min(
    Math.floor(targetRate * maxSeconds),
    Math.max(1, Math.floor((inLen * targetRate) / sourceRate)),
  )
  const out = new Float32Array(Math.max(0, outLen))
  const ratio = sourceRate / targetRate
  const last = Math.max(0, inLen - 1)
  const every = Math.max(1, Math.floor(outLen / 12))
  const count = channels.length
  for (let d = 0; d < outLen; d++) {
    const pos = d * ratio
    const i0 = Math.min(last, Math.floor(pos))
    const i1 = Math.min(last, i0 + 1)
    const frac = pos - Math.floor(pos)
    let sum = 0
    for (let c = 0; c < count; c++) {
      const ch = channels[c]
      const a = ch[i0] ?? 0
      const b = ch[i1] ?? 0
      sum += a + (b - a) * frac
    }
    out[d] = sum / count
    if (onStep && (d + 1) % every === 0) onStep(d + 1, outLen)
  }
  return out
}
