// A long flow gives the page's thread back between its pieces of work.
// A timer alone is not enough after a piece that changed the page: the
// drawing of those changes is due first, and the next piece's timer can run
// straight after it, so the page answers nothing until both are done. Here
// the next piece waits for the drawing of the frame and then for a turn of
// its own after it.
export function afterNextPaint() {
  return new Promise((resolve) => {
    const later = () => setTimeout(resolve, 0)
    if (typeof globalThis.requestAnimationFrame === 'function') globalThis.requestAnimationFrame(later)
    else setTimeout(later, 0)
  })
}
