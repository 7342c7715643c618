// A long flow gives the page's thread back between its pieces of work.
// A timer alone is not enough after a piece that changed the page: the
// drawing of those changes is due first, and the next piece's timer can run
// straight after it, so the page answers nothing until both are done. Here
// the next piece waits for the drawing of the frame and then for a turn of
// its own after it.
//
// The web view draws no frames while it thinks the page is not shown (a
// hidden or covered window, a busy display), and then never calls
// requestAnimationFrame back. The wait must not depend on it: a timer ends
// it all the same, so a flow goes on, only without the frame to wait for.
export const PAINT_WAIT_MS = 100

export function afterNextPaint({ limitMs = PAINT_WAIT_MS } = {}) {
  return new Promise((resolve) => {
    let done = false
    // The limit's timer is a turn of its own already; a frame's callback runs
    // within the drawing, so the flow goes on in a timer's turn after it.
    const end = () => {
      if (done) return
      done = true
      clearTimeout(limit)
      resolve()
    }
    const limit = setTimeout(end, limitMs)
    if (typeof globalThis.requestAnimationFrame === 'function')
      globalThis.requestAnimationFrame(() => setTimeout(end, 0))
    else setTimeout(end, 0)
  })
}
