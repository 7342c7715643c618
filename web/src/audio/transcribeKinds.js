// The kinds of stem the transcription knows: each with its frequency range,
// onset threshold, shortest note and the role its clean-up plays.
export const TRANSCRIBE_KINDS = {
  bass: {
    lowHz: 55,
    highHz: 360,
    onsetThreshold: 0.32,
    minNoteFrames: 5,
    energyTolerance: 12,
    role: 'bass',
    label: 'Bass',
  },
  vocal: {
    lowHz: 70,
    highHz: 1200,
    onsetThreshold: 0.35,
    minNoteFrames: 4,
    energyTolerance: 11,
    role: 'melody',
    label: 'Vocal',
  },
  chords: {
    lowHz: 60,
    highHz: 2000,
    onsetThreshold: 0.3,
    minNoteFrames: 4,
    energyTolerance: 11,
    role: 'harmony',
    label: 'Chords',
  },
  lead: {
    lowHz: 80,
    highHz: 2400,
    onsetThreshold: 0.32,
    minNoteFrames: 4,
    energyTolerance: 11,
    role: 'melody',
    label: 'Lead',
  },
}
export const kindSettings = (kind) => TRANSCRIBE_KINDS[kind] ?? TRANSCRIBE_KINDS.lead
