// Thin calls into Essentia that free the WebAssembly vectors they make, so
// long analyses do not fill the module's memory.

function withVector(ess, samples, fn) {
  const v = ess.arrayToVector(samples)
  try {
    return fn(v)
  } finally {
    v.delete?.()
  }
}

const toArray = (ess, vec) => {
  if (!vec || vec.size() === 0) return new Float32Array(0)
  const a = ess.vectorToArray(vec)
  vec.delete?.()
  return a
}

export function rhythm(ess, samples) {
  return withVector(ess, samples, (v) => {
    const r = ess.RhythmExtractor2013(v, 200, 'degara', 70)
    const ticks = Array.from(toArray(ess, r.ticks))
    for (const k of ['estimates', 'bpmIntervals']) r[k]?.delete?.()
    return { ticks, bpm: r.bpm }
  })
}

export function keyOf(ess, samples) {
  return withVector(ess, samples, (v) => {
    const r = ess.KeyExtractor(v)
    return { key: r.key, scale: r.scale }
  })
}

export function pitchYin(ess, frame, { minHz, maxHz, tolerance }) {
  return withVector(ess, frame, (v) => {
    const r = ess.PitchYin(v, frame.length, true, maxHz, minHz, 44100, tolerance)
    return { pitch: r.pitch, confidence: r.pitchConfidence }
  })
}

// Peak frequencies of a Hann-windowed frame, loudest first.
export function spectralPeaks(ess, frame, { maxHz, maxPeaks, minHz }) {
  return withVector(ess, frame, (v) => {
    const w = ess.Windowing(v, true, frame.length, 'hann', 0, true)
    const s = ess.Spectrum(w.frame, frame.length)
    w.frame.delete?.()
    const p = ess.SpectralPeaks(s.spectrum, 0, maxHz, maxPeaks, minHz, 'magnitude', 44100)
    s.spectrum.delete?.()
    const freqs = Array.from(toArray(ess, p.frequencies))
    p.magnitudes?.delete?.()
    return freqs
  })
}
