// Audio files dropped on the window. The shell reports drags over the whole
// window with the pointer position in device pixels; the zone counts as
// hovered while that position, in page pixels, lies inside its element.
// The upload page and each of its tabs are kept alive while hidden, and the
// shell's drag events reach every listener: a zone takes a drop only while
// its page and tab are shown, so a song dropped on another page is never
// taken by a form the user cannot see.
import { onActivated, onBeforeUnmount, onDeactivated, onMounted, ref } from 'vue'
import { onFileDrag, scaleFactor } from '../../../frame/shellWindow.js'

const AUDIO_EXTENSIONS = new Set(['mp3', 'wav', 'flac', 'm4a', 'aiff', 'aif'])

// The dropped paths worth handing on: trimmed, without empty ones and
// repeats, and only those named as audio files.
export function audioPathsFromDrop(paths) {
  const seen = new Set()
  const out = []
  for (const raw of Array.isArray(paths) ? paths : []) {
    const path = String(raw ?? '').trim()
    if (path === '' || seen.has(path)) continue
    seen.add(path)
    const name = path.split(/[\\/]/).pop()
    const dot = name.lastIndexOf('.')
    if (dot >= 0 && AUDIO_EXTENSIONS.has(name.slice(dot + 1).toLowerCase())) out.push(path)
  }
  return out
}

export function pointInside(element, position, scale) {
  if (!element || !position) return false
  const x = Number(position.x) / scale
  const y = Number(position.y) / scale
  const r = element.getBoundingClientRect()
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom
}

// zone: a ref to the element; enabled(): whether drops count now;
// onPaths(paths): the filtered paths of a drop anywhere in the window.
export function useAudioDropZone(zone, enabled, onPaths) {
  const hovering = ref(false)
  let scale = 1
  let stop = null
  let gone = false
  // Kept-alive pages and tabs are deactivated when hidden (and activated on
  // their first showing too); a hidden one's element is also out of the
  // document.
  let active = true
  onActivated(() => (active = true))
  onDeactivated(() => {
    active = false
    hovering.value = false
  })
  const shown = () => active && !!zone.value?.isConnected

  function handle(kind, payload) {
    if (!shown() || !enabled()) {
      hovering.value = false
      return
    }
    if (kind === 'drop') {
      hovering.value = false
      onPaths(audioPathsFromDrop(payload.paths))
    } else if (kind === 'leave') {
      hovering.value = false
    } else {
      hovering.value = pointInside(zone.value, payload.position, scale)
    }
  }

  onMounted(async () => {
    try {
      scale = await scaleFactor()
    } catch {
      scale = window.devicePixelRatio || 1
    }
    try {
      const unlisten = await onFileDrag(handle)
      if (gone) unlisten()
      else stop = unlisten
    } catch {
      // Outside the program's window nothing can be dropped.
    }
  })

  onBeforeUnmount(() => {
    gone = true
    stop?.()
  })

  return { hovering }
}
