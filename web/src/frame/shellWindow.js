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

// The window's scale factor: drop positions arrive in device pixels.
export async function scaleFactor() {
  const factor = Number(await invoke('plugin:window|scale_factor'))
  if (!(factor > 0)) throw new Error('no scale factor')
  return factor
}

// Files dragged onto the window: kind is "enter", "over", "drop" or "leave";
// the handler gets {paths, position}. Resolves to a function that stops
// listening to all four.
export async function onFileDrag(handler) {
  const kinds = ['enter', 'over', 'drop', 'leave']
  const results = await Promise.allSettled(
    kinds.map((kind) => listen(`korval://drag-${kind}`, ({ payload }) => handler(kind, payload ?? {}))),
  )
  const stops = results.filter((r) => r.status === 'fulfilled').map((r) => r.value)
  const stopAll = () => stops.forEach((stop) => stop())
  const failed = results.find((r) => r.status === 'rejected')
  if (failed) {
    stopAll()
    throw failed.reason
  }
  return stopAll
}
