// Where and when the answer to a press is seen. A page keeps one error line,
// but its controls may lie a window's height apart: a line drawn at the top
// of the page is not seen by someone who pressed a button in a card further
// down, and a press then seems to do nothing. The line is shown beside the
// group of controls pressed last, and scrolled into the window when it
// appears.
//
// The error belongs to the group whose press it answers, and only presses
// run through `at` write it, so no page can leave an answer standing that a
// later press has made untrue: a failed export followed by one that wrote
// the file would otherwise still say the writing failed.
import { nextTick, onActivated, reactive, unref, watch } from 'vue'
import { isCancelled } from '../audio/workCancel.js'

const textOf = (e) => (typeof e === 'string' ? e : e?.message || String(e ?? ''))

// The page's presses and their answers. `at(place, action)` wraps a handler:
// pressing it moves the error line beside `place` and clears that group's
// error (the press is the user's next try); if the action throws or its
// promise fails, the error is shown there, and when it succeeds it clears the
// failure of any press of the group begun before it that failed meanwhile
// (overlapping presses): a success answers for what was pressed before it,
// never for a press made after it. Work the page gave up on (WorkCancelled)
// is no one's error. `fail` shows an answer that comes by
// another road than a press's own promise (a poll that sees a generation
// fail), in the group named or, with none, where the line stands; being no
// press's failure, it stays when a press that was running then succeeds,
// and goes with the group's next press.
export function usePressPlace(first = '') {
  const state = reactive({ place: first, presses: 0, errors: {} })
  // Numbers the presses in the order they begin.
  let begun = 0

  const clear = (place) => {
    delete state.errors[place]
  }
  // `press`: the number of the press that failed, or 0 for an answer by
  // another road.
  const failed = (place, e, press) => {
    if (isCancelled(e)) return
    const text = textOf(e)
    if (!text) return
    state.errors[place] = { text, press }
    state.place = place
  }
  const succeeded = (place, press) => {
    const error = state.errors[place]
    if (error?.press && error.press < press) clear(place)
  }

  const at =
    (place, action) =>
    (...args) => {
      state.place = place
      state.presses++
      clear(place)
      const press = ++begun
      let out
      try {
        out = action(...args)
      } catch (e) {
        failed(place, e, press)
        return undefined
      }
      if (typeof out?.then !== 'function') return out
      return out.then(
        (value) => {
          succeeded(place, press)
          return value
        },
        (e) => failed(place, e, press),
      )
    }
  const shows = (place) => state.place === place
  const text = (place) => state.errors[place]?.text ?? ''
  const fail = (place, e) => failed(place ?? state.place, e, 0)
  return { state, at, shows, text, fail, clear }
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
