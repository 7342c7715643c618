// Escape closes the dialog on top. A dialog registers its close when it opens
// and removes it when it closes, so the last one registered is the last one
// opened, the one on top. One key listener (capturing, so a page's own key
// handling never sees the press) calls that close, and only that.
import { onBeforeUnmount, watch } from 'vue'

const closers = []

function onKeyDown(e) {
  if (e.key !== 'Escape' || e.defaultPrevented) return
  const top = closers.at(-1)
  if (!top) return
  e.preventDefault()
  e.stopPropagation()
  top()
}

export function addEscapeCloser(close) {
  const entry = () => close()
  if (closers.length === 0) window.addEventListener('keydown', onKeyDown, true)
  closers.push(entry)
  return () => {
    const i = closers.indexOf(entry)
    if (i >= 0) closers.splice(i, 1)
    if (closers.length === 0) window.removeEventListener('keydown', onKeyDown, true)
  }
}

// For a dialog component: `close` is registered while `open` (a reactive
// getter: the dialog is shown and may be closed now) holds, and never after
// the component is gone.
export function useEscapeToClose(close, open = () => true) {
  let remove = null
  const stop = watch(
    () => !!open(),
    (isOpen) => {
      if (isOpen && !remove) remove = addEscapeCloser(close)
      else if (!isOpen && remove) {
        remove()
        remove = null
      }
    },
    { immediate: true },
  )
  onBeforeUnmount(() => {
    stop()
    remove?.()
    remove = null
  })
}
