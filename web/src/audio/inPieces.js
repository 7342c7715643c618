// Long loops over a signal run in pieces and, between pieces, tell
// `onPiece(fraction)` how far they got: a mix worker posts it to the page
// as it goes, so a step that runs for most of a second over a long song
// still shows it moving. Without `onPiece` a loop runs whole, as before.
const PIECE = 1 << 18

// Runs body(from, to) over frames [0, n), in pieces when someone listens.
export function inPieces(n, onPiece, body) {
  if (!onPiece) {
    body(0, n)
    return
  }
  for (let from = 0; from < n; from += PIECE) {
    const to = Math.min(n, from + PIECE)
    body(from, to)
    onPiece(to / n)
  }
}

// The part [lo, hi] of a step's fraction that one of its passes covers.
export function share(onPiece, lo, hi) {
  return onPiece ? (fraction) => onPiece(lo + (hi - lo) * fraction) : null
}
