// A press of the pointer as the web view sends it: pointerdown where it
// starts, pointerup where it ends, and a click on the element both share.
import { vi } from 'vitest'
import { OPENING_GRACE_MS } from '../../src/frame/backdropClose.js'

export function press(start, end = start) {
  start.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
  end.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }))
  let shared = start
  while (shared && !shared.contains(end)) shared = shared.parentElement
  shared?.dispatchEvent(new MouseEvent('click', { bubbles: true }))
}

// Lets the first moment after a dialog opened pass (under fake timers).
export function afterOpening() {
  vi.advanceTimersByTime(OPENING_GRACE_MS)
}
