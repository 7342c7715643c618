// Where the answer to a press is seen. A page keeps one error line, but its
// controls may lie a window's height apart: a line drawn at the top of the
// page is not seen by someone who pressed a button in a card further down,
// and a press then seems to do nothing. The line is shown beside the group
// of controls pressed last, and scrolled into the window when it appears.
import { nextTick, onActivated, reactive, unref, watch } from 'vue'

// The group of controls ("place") that was pressed last. `at` wraps a
// handler so that pressing it moves the page's error line beside it.
export function usePressPlace(first = '') {
  const state = reactive({ place: first, presses: 0 })
  const at =
    (place, action) =>
    (...args) => {
      state.place = place
      state.presses++
      return action(...args)
    }
  const shows = (place) => state.place === place
  return { state, at, shows }
}

// Brings an element into its scroller's view, moving the page as little as
// possible: nothing at all when it is already whole in view.
export function bringIntoView(el) {
  if (!el?.isConnected || typeof el.scrollIntoView !== 'function') return
  el.scrollIntoView({ block: 'nearest', inline: 'nearest' })
}

// Scrolls `target` (an element or a ref to one) into view whenever `watched`
// (a getter) changes while `shown()` is true, and when a kept-alive page
// comes back with it shown. A page away from the screen moves nothing.
export function revealWhenShown(target, watched, shown) {
  const reveal = async () => {
    await nextTick()
    if (shown()) bringIntoView(unref(target))
  }
  watch(watched, () => shown() && reveal(), { flush: 'post' })
  onActivated(() => shown() && reveal())
  return reveal
}
