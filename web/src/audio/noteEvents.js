// The model's note and onset frames made into note events, as basic-pitch's
// own polyphonic decoding makes them (onsets inferred from the rise of the
// note frames, each onset peak walked forward until the energy has stayed
// under the threshold long enough; no melodia pass), giving the same events
// in the same order. That decoding holds every value in a script array and
// makes new arrays at each step: for ten minutes of audio it took about
// four seconds a kind, most of it collecting garbage, with no way to show
// progress. Here the frames stay the typed arrays they came in, read in a
// few passes, with one byte a value for what the notes have taken.
//
// frames, onsets: rows of PITCHES values, one after another (`rows` of them).
// Answers {startFrame, durationFrames, pitchMidi, amplitude} events; the
// frames are left as they were.

// The model's pitches: the 88 keys of a piano, from A0.
export const LOWEST_PITCH = 21
export const PITCHES = 88

const INFERRED_ONSET_SPAN = 2

const hzToMidi = (hz) => 12 * (Math.log2(hz) - Math.log2(440.0)) + 69

// The columns a row keeps: those below maxHz from its index up, and from
// minHz's index on; an index is cut as Array.prototype.fill cuts it
// (truncated, and counted from the end when negative).
function keptColumns(maxHz, minHz) {
  const bound = (index) => {
    const i = Math.trunc(index)
    return i < 0 ? Math.max(0, PITCHES + i) : Math.min(PITCHES, i)
  }
  const from = minHz ? bound(hzToMidi(minHz) - LOWEST_PITCH) : 0
  const to = maxHz ? bound(hzToMidi(maxHz) - LOWEST_PITCH) : PITCHES
  return { from, to }
}

// The frames with the pitches outside the range cleared: what the events
// were read from.
export function constrainedFrames(frames, rows, { maxHz, minHz }) {
  const { from, to } = keptColumns(maxHz, minHz)
  const out = new Float32Array(rows * PITCHES)
  for (let r = 0; r < rows; r++) {
    const at = r * PITCHES
    for (let c = from; c < to; c++) out[at + c] = frames[at + c]
  }
  return out
}

// The inferred onsets (each the larger of its onset and the note frames'
// rise over the last two frames, scaled so that the largest rise equals the
// largest onset), made a row at a time: for ten minutes a whole matrix of
// them is tens of megabytes of fresh memory, whose first writes alone cost
// more than the rest of the decoding.
function inferredOnsetRows(frames, onsets, rows, { from, to }) {
  const frame = (r, c) => (c >= from && c < to ? frames[r * PITCHES + c] : 0)
  const rise = (r, c) => {
    if (r < INFERRED_ONSET_SPAN) return 0
    const v = frame(r, c)
    return Math.max(Math.min(v - frame(r - 1, c), v - frame(r - 2, c)), 0)
  }
  // The largest onset and rise, from 0: cleared pitches add nothing.
  let onsetMax = 0
  let riseMax = 0
  for (let r = 0; r < rows; r++)
    for (let c = from; c < to; c++) {
      onsetMax = Math.max(onsetMax, onsets[r * PITCHES + c])
      riseMax = Math.max(riseMax, rise(r, c))
    }
  return (r, out) => {
    for (let c = 0; c < PITCHES; c++) {
      const onset = c >= from && c < to ? onsets[r * PITCHES + c] : 0
      out[c] = Math.max(onset, (onsetMax * rise(r, c)) / riseMax)
    }
  }
}

// The (row, column) of every inferred onset that is higher than those just
// before and after it in its column and above the threshold, row by row.
function onsetPeaks(inferredRow, rows, threshold) {
  const starts = []
  let before = new Float64Array(PITCHES)
  let row = new Float64Array(PITCHES)
  let after = new Float64Array(PITCHES)
  if (rows > 0) inferredRow(0, row)
  for (let r = 0; r < rows; r++) {
    if (r + 1 < rows) inferredRow(r + 1, after)
    for (let c = 0; c < PITCHES; c++) {
      const v = row[c]
      const peak = (r === 0 || v > before[c]) && (r === rows - 1 || v > after[c])
      if ((peak ? v : 0) > threshold) starts.push(r, c)
    }
    ;[before, row, after] = [row, after, before]
  }
  return starts
}

export function noteEvents(frames, onsets, rows, params) {
  const { onsetThreshold, frameThreshold, minNoteFrames, maxHz, minHz, energyTolerance } = params
  const columns = keptColumns(maxHz, minHz)
  const { from, to } = columns
  const frame = (at) => {
    const c = at % PITCHES
    return c >= from && c < to ? frames[at] : 0
  }
  const starts = onsetPeaks(inferredOnsetRows(frames, onsets, rows, columns), rows, onsetThreshold)
  // What the notes found so far have taken (their pitch and the two beside
  // it): taken energy counts as none.
  const taken = new Uint8Array(rows * PITCHES)
  const events = []
  // The latest onsets first: an earlier note's walk stops at what a later
  // one has taken.
  for (let s = starts.length - 2; s >= 0; s -= 2) {
    const start = starts[s]
    const pitch = starts[s + 1]
    if (start >= rows - 1) continue
    let i = start + 1
    let quiet = 0
    while (i < rows - 1 && quiet < energyTolerance) {
      const at = i * PITCHES + pitch
      if ((taken[at] ? 0 : frame(at)) < frameThreshold) quiet += 1
      else quiet = 0
      i += 1
    }
    i -= quiet
    if (i - start <= minNoteFrames) continue
    let sum = 0
    for (let j = start; j < i; ++j) {
      const at = j * PITCHES + pitch
      taken[at] = 1
      if (pitch < PITCHES - 1) taken[at + 1] = 1
      if (pitch > 0) taken[at - 1] = 1
      sum += frame(at)
    }
    events.push({
      startFrame: start,
      durationFrames: i - start,
      pitchMidi: pitch + LOWEST_PITCH,
      amplitude: sum / (i - start),
    })
  }
  return events
}
