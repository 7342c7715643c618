// The shell's window interface for the page's own title bar. Loaded only when
// the page runs inside the program's window.
import { invoke, listen } from '../native/korval.js'

export const minimize = () => invoke('plugin:window|minimize')
export const toggleMaximize = () => invoke('plugin:window|toggle_maximize')
export const close = () => invoke('plugin:window|close')
export const startDragging = () => invoke('plugin:window|start_dragging')

export async function isMaximized() {
  try {
    return (await invoke('plugin:window|is_maximized')) === true
  } catch {
    return false
  }
}

// Resolves to the function that drops the subscription.
export function onResized(handler) {
  return listen('korval://resize', ({ payload }) => handler(payload ?? {}))
}

export function openExternal(url) {
  return invoke('plugin:shell|open', { path: url })
}
