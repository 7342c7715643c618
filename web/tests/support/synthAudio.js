// Synthetic audio for the analysis and transcription tests.

export const midiHz = (p) => 440 * Math.pow(2, (p - 69) / 12)

// A click every beat: a short decaying burst.
export function clickTrack(bpm, seconds, rate = 44100) {
  const x = new Float32Array(Math.round(seconds * rate))
  const period = (60 / bpm) * rate
  for (let b = 0; b * period < x.length; b++) {
    const s = Math.round(b * period)
    for (let i = 0; i < 1500 && s + i < x.length; i++) x[s + i] += Math.sin(i * 0.35) * Math.exp(-i / 250)
  }
  return x
}

// Notes as sums of a few harmonics with a soft attack and release.
export function renderTones(notes, seconds, rate = 44100, harmonics = [1, 0.5, 0.25]) {
  const x = new Float32Array(Math.round(seconds * rate))
  for (const n of notes) {
    const a = Math.round(n.start * rate)
    const b = Math.min(x.length, Math.round(n.end * rate))
    const f = midiHz(n.pitch)
    const amp = n.amp ?? 0.2
    for (let i = a; i < b; i++) {
      const t = (i - a) / rate
      const env = Math.min(1, t / 0.01, (b - i) / rate / 0.02)
      let v = 0
      harmonics.forEach((h, k) => (v += h * Math.sin(2 * Math.PI * f * (k + 1) * t)))
      x[i] += amp * env * v
    }
  }
  return x
}

export function chordProgression(chords, secondsEach) {
  const notes = []
  chords.forEach((pitches, i) =>
    pitches.forEach((p) =>
      notes.push({ pitch: p, start: i * secondsEach, end: (i + 1) * secondsEach, amp: 0.12 }),
    ),
  )
  return notes
}
