// Records every element scrolled into view (happy-dom draws nothing, so
// `scrollIntoView` is missing): the tests ask which element the page brought
// into the window, and with which options. Call in a describe block or at the
// top of a file; the array is emptied before each test.
import { afterEach, beforeEach, vi } from 'vitest'

export function recordScrolls() {
  const scrolled = []
  beforeEach(() => {
    scrolled.length = 0
    Element.prototype.scrollIntoView = vi.fn(function (options) {
      scrolled.push({ el: this, options })
    })
  })
  afterEach(() => delete Element.prototype.scrollIntoView)
  return scrolled
}
