// Clean-up of notes that came out of a transcription model: fragments are
// merged and overtones that the model heard as notes of their own removed.
import { duration, normaliseNotes, overlapOf } from './noteEdits.js'

const HARMONIC_INTERVALS = [12, 19, 24, 28, 31, 36, 43]
const nearHarmonic = (diff) => HARMONIC_INTERVALS.some((iv) => Math.abs(diff - iv) <= 1)

function mergeFragments(notes, gap, minDuration) {
  const kept = []
  for (const n of notes) {
    if (duration(n) < minDuration) continue
    const last = kept[kept.length - 1]
    if (last && last.pitch === n.pitch && n.start - last.end < gap) {
      last.end = Math.max(last.end, n.end)
      last.velocity = Math.max(last.velocity, n.velocity)
    } else {
      kept.push({ ...n })
    }
  }
  return kept
}

// A melody ghost lies an overtone above a longer note that carries it.
function isMelodyGhost(a, b) {
  const diff = a.pitch - b.pitch
  const da = duration(a)
  return (
    diff >= 12 && nearHarmonic(diff) && da > 0 && duration(b) >= 0.85 * da && overlapOf(a, b) >= 0.75 * da
  )
}

// In chords a real note may sit an octave above another: only a quieter
// note that the lower one clearly outlasts is taken for its overtone.
function isHarmonyGhost(a, b, n) {
  const diff = a.pitch - b.pitch
  if (diff <= 0 || !nearHarmonic(diff)) return false
  const ov = overlapOf(a, b)
  if (!(ov > 0.01 && ov >= 0.55 * Math.min(duration(b), n))) return false
  return !(duration(b) < 1.15 * n && b.velocity < a.velocity + 8)
}

function removeGhosts(notes, harmony) {
  const removed = new Set()
  const active = []
  for (const cur of notes) {
    for (let i = active.length - 1; i >= 0; i--) if (!(active[i].end > cur.start)) active.splice(i, 1)
    if (harmony && duration(cur) < 0.06) {
      removed.add(cur)
      continue
    }
    let curGhost = false
    for (let i = active.length - 1; i >= 0; i--) {
      const earlier = active[i]
      if (harmony ? isHarmonyGhost(cur, earlier, duration(cur)) : isMelodyGhost(cur, earlier)) curGhost = true
      if (harmony ? isHarmonyGhost(earlier, cur, duration(earlier)) : isMelodyGhost(earlier, cur)) {
        removed.add(earlier)
        active.splice(i, 1)
      }
    }
    if (curGhost) removed.add(cur)
    else active.push(cur)
  }
  return notes.filter((n) => !removed.has(n))
}

export function cleanTranscribedNotes(notes, role) {
  const clean = normaliseNotes(notes)
  if (role === 'melody' || role === 'bass') {
    const merged = mergeFragments(clean, role === 'bass' ? 0.06 : 0.05, 0.03)
    return merged.length >= 2 ? removeGhosts(merged, false) : merged
  }
  if (role === 'harmony') return removeGhosts(mergeFragments(clean, 0.06, 0.04), true)
  return clean
}
