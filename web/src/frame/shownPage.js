// Whether a page the studio layout keeps alive (studioNav.js) is the one the
// user sees. A kept page stays mounted while another is shown, and its work
// goes on: a transcription that ends, a line event, a load that finishes.
// None of that may start sound or pictures no one can see, so every player
// of such a page starts through `play` here, which refuses while the page is
// hidden, and the page's own steps for leaving and coming back hang on the
// same two moments.
//
// The page calls useShownPage() once in its setup; components inside it
// call it too and get the page's answer (a component made while its page is
// hidden knows it is hidden). Outside a kept page (a page mounted on its
// own) the page counts as shown from its mount to its unmount.
import { inject, onActivated, onBeforeUnmount, onDeactivated, onMounted, provide, readonly, ref } from 'vue'

const PAGE = Symbol('shownPage')

function pageOwnState() {
  const shown = ref(false)
  const showHooks = new Set()
  const hideHooks = new Set()
  const show = () => {
    if (shown.value) return
    shown.value = true
    for (const hook of showHooks) hook()
  }
  const hide = () => {
    if (!shown.value) return
    shown.value = false
    for (const hook of hideHooks) hook()
  }
  // A page inside the layout's KeepAlive hears "activated" after its mount
  // too; `show` does its work once.
  onMounted(show)
  onActivated(show)
  onDeactivated(hide)
  onBeforeUnmount(hide)
  return { shown, showHooks, hideHooks }
}

// onShow / onHide: called when the page is shown (its mount included) and
// when it is left (its unmount included); a component's own hooks are
// dropped when it unmounts.
export function useShownPage({ onShow, onHide } = {}) {
  let page = inject(PAGE, null)
  if (!page) {
    page = pageOwnState()
    provide(PAGE, page)
  }
  if (onShow) page.showHooks.add(onShow)
  if (onHide) page.hideHooks.add(onHide)
  onBeforeUnmount(() => {
    // A component's own leaving: its hide step runs before it is dropped,
    // so what it plays stops with it.
    if (onHide && page.shown.value) onHide()
    page.showHooks.delete(onShow)
    page.hideHooks.delete(onHide)
  })

  // Starts a media element when the page is shown; answers whether it asked
  // the element to play (a refused start of the element itself is ignored).
  function play(media) {
    if (!page.shown.value || !media) return false
    media.play()?.catch?.(() => {})
    return true
  }

  return { shown: readonly(page.shown), play }
}
