// The resizable split of the generation page: the library beside the forms
// (or under them in a narrow window) and the player dock inside it, dragged
// with the pointer, reset by a double click, kept in local storage.
import { computed, reactive, ref } from 'vue'
import {
  clampDock,
  DEFAULT_DOCK_HEIGHT,
  DEFAULT_HEIGHT_RATIO,
  DEFAULT_WIDTH_RATIO,
  dragLibrary,
  isStacked,
  readLayout,
  saveDockHeight,
  saveRatios,
  sideLayout,
  stackedLayout,
} from './libraryLayout.js'

export function useLibraryLayout(storage = globalThis.localStorage) {
  const stored = readLayout(storage)
  const ratios = reactive({ widthRatio: stored.widthRatio, heightRatio: stored.heightRatio })
  const dockHeight = ref(stored.dockHeight)
  const area = reactive({ width: 0, height: 0, panelHeight: 0 })
  const dragging = ref(false)

  const stacked = computed(() => isStacked(area.width))
  const side = computed(() => sideLayout(area.width, ratios.widthRatio))
  const under = computed(() => stackedLayout(area.height, ratios.heightRatio))
  const libraryStyle = computed(() =>
    stacked.value ? { height: `${under.value.height}px` } : { width: `${side.value.width}px` },
  )
  const formMinWidth = computed(() => (stacked.value ? 0 : side.value.formMin))
  const dockShown = computed(() => clampDock(dockHeight.value, area.panelHeight))

  // The width ratio follows the width the area really allows, except while
  // a drag decides it; the height ratio stays as chosen and is only clamped.
  function measured({ width, height, panelHeight }) {
    if (panelHeight !== undefined) area.panelHeight = panelHeight
    if (width === undefined) return
    area.width = width
    area.height = height
    if (!dragging.value && width > 0 && !isStacked(width))
      ratios.widthRatio = sideLayout(width, ratios.widthRatio).ratio
  }

  function drag(className, onMove, onEnd) {
    document.body.classList.add(className)
    dragging.value = true
    const up = () => {
      document.body.classList.remove(className)
      dragging.value = false
      window.removeEventListener('pointermove', onMove)
      window.removeEventListener('pointerup', up)
      onEnd()
    }
    window.addEventListener('pointermove', onMove)
    window.addEventListener('pointerup', up)
  }

  function startLibraryResize(ev) {
    const start = {
      stacked: stacked.value,
      width: area.width,
      height: area.height,
      startPx: stacked.value ? under.value.height : side.value.width,
    }
    drag(
      'library-resizing',
      (e) => {
        const ratio = dragLibrary(start, e.clientX - ev.clientX, e.clientY - ev.clientY)
        if (ratio === null) return
        if (start.stacked) ratios.heightRatio = ratio
        else ratios.widthRatio = ratio
      },
      () => saveRatios(ratios, storage),
    )
  }
  function resetLibrary() {
    ratios.widthRatio = DEFAULT_WIDTH_RATIO
    ratios.heightRatio = DEFAULT_HEIGHT_RATIO
    saveRatios(ratios, storage)
  }

  function startDockResize(ev) {
    const start = dockShown.value
    drag(
      'player-dock-resizing',
      (e) => (dockHeight.value = clampDock(start + ev.clientY - e.clientY, area.panelHeight)),
      () => saveDockHeight(dockHeight.value, storage),
    )
  }
  function resetDock() {
    dockHeight.value = DEFAULT_DOCK_HEIGHT
    saveDockHeight(DEFAULT_DOCK_HEIGHT, storage)
  }
  // A MIDI result needs room for its piano roll.
  function raiseDock(atLeast) {
    dockHeight.value = Math.max(dockHeight.value, atLeast)
  }

  let observer = null
  function observe(split, panel) {
    if (!split || typeof ResizeObserver === 'undefined') return
    observer = new ResizeObserver((records) => {
      for (const r of records) {
        if (r.target === split) measured({ width: r.contentRect.width, height: r.contentRect.height })
        else measured({ panelHeight: r.contentRect.height })
      }
    })
    observer.observe(split)
    if (panel) observer.observe(panel)
  }
  const dispose = () => observer?.disconnect()

  return {
    ratios,
    dockHeight,
    stacked,
    libraryStyle,
    formMinWidth,
    dockShown,
    measured,
    startLibraryResize,
    resetLibrary,
    startDockResize,
    resetDock,
    raiseDock,
    observe,
    dispose,
  }
}
