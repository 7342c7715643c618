// A click beside a dialog closes it only when the press both started and
// ended on the backdrop itself (a text selection dragged out of the dialog
// ends there too), and never in the first moment after the dialog appeared:
// the second click of a double click on the button that opened it lands on
// the backdrop, and would close the dialog before the user saw it.
export const OPENING_GRACE_MS = 500

// close(): what the backdrop does. Bind `listeners` on the backdrop element
// (v-on="backdrop.listeners"); a dialog that stays mounted between showings
// calls `opened()` each time it is shown.
export function backdropCloser(close) {
  let openedAt = Date.now()
  let pressed = false
  const onBackdrop = (e) => e.target === e.currentTarget
  return {
    opened() {
      openedAt = Date.now()
      pressed = false
    },
    listeners: {
      pointerdown(e) {
        pressed = onBackdrop(e) && Date.now() - openedAt >= OPENING_GRACE_MS
      },
      pointerup(e) {
        if (!onBackdrop(e)) pressed = false
      },
      click(e) {
        const closes = pressed && onBackdrop(e)
        pressed = false
        if (closes) close()
      },
    },
  }
}
