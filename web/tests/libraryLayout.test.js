// The generation page's split: the stored ratios and their limits, the
// library's size beside or under the forms, drags and the player dock.
import { describe, expect, it } from 'vitest'
import {
  clampDock,
  dragLibrary,
  isStacked,
  readLayout,
  saveDockHeight,
  saveRatios,
  sideLayout,
  stackedLayout,
} from '../src/pages/ai/generate/libraryLayout.js'
import { useLibraryLayout } from '../src/pages/ai/generate/useLibraryLayout.js'

function memoryStorage(values = {}) {
  const map = new Map(Object.entries(values))
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
    map,
  }
}

describe('stored layout', () => {
  it.each([
    [{}, 0.34, 0.38, 300],
    [{ korval_studio_library_ratio: '0.25' }, 0.25, 0.38, 300],
    [{ korval_studio_library_ratio: '0.6' }, 0.4, 0.38, 300], // an older, wider library
    [{ korval_studio_library_ratio: '0.9' }, 0.34, 0.38, 300],
    [{ korval_studio_library_ratio: '0.1' }, 0.34, 0.38, 300],
    [{ korval_studio_library_ratio: 'abc', korval_studio_library_width: '480' }, 0.4, 0.38, 300],
    [{ korval_studio_library_width: '300' }, 0.25, 0.38, 300],
    [{ korval_studio_library_width: '120' }, 0.22, 0.38, 300],
    [{ korval_studio_library_ratio: '0.3', korval_studio_library_width: '120' }, 0.3, 0.38, 300],
    [{ korval_studio_library_height_ratio: '0.5' }, 0.34, 0.5, 300],
    [{ korval_studio_library_height_ratio: '0.6' }, 0.34, 0.38, 300],
    [{ korval_studio_library_height_ratio: '0.2' }, 0.34, 0.38, 300],
    [{ korval_studio_library_height_ratio: '' }, 0.34, 0.38, 300],
    [{ korval_studio_player_dock_height: '420' }, 0.34, 0.38, 420],
    [{ korval_studio_player_dock_height: '100' }, 0.34, 0.38, 300],
    [{ korval_studio_player_dock_height: 'x' }, 0.34, 0.38, 300],
  ])('%j reads as width %s, height %s, dock %s', (values, widthRatio, heightRatio, dockHeight) => {
    expect(readLayout(memoryStorage(values))).toEqual({ widthRatio, heightRatio, dockHeight })
  })

  it('saves both ratios and forgets the older pixel width', () => {
    const storage = memoryStorage({ korval_studio_library_width: '480' })
    saveRatios({ widthRatio: 0.3, heightRatio: 0.45 }, storage)
    saveDockHeight(360, storage)
    expect(Object.fromEntries(storage.map)).toEqual({
      korval_studio_library_ratio: '0.3',
      korval_studio_library_height_ratio: '0.45',
      korval_studio_player_dock_height: '360',
    })
    expect(readLayout(storage)).toEqual({ widthRatio: 0.3, heightRatio: 0.45, dockHeight: 360 })
  })

  it('a storage that refuses writes does not stop the page', () => {
    const storage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError')
      },
      removeItem: () => {},
    }
    expect(() => saveRatios({ widthRatio: 0.3, heightRatio: 0.4 }, storage)).not.toThrow()
    expect(() => saveDockHeight(200, storage)).not.toThrow()
  })
})

describe('library size', () => {
  it.each([
    [0, false],
    [819, true],
    [820, false],
    [1600, false],
  ])('a split area %s px wide is stacked: %s', (width, stacked) => {
    expect(isStacked(width)).toBe(stacked)
  })

  it.each([
    // width, ratio → library px, its true ratio, form floor
    [1206, 0.34, 408, 0.34, 480],
    [1206, 0.2, 260, 260 / 1200, 480], // below the minimum of 260
    [1206, 0.4, 480, 0.4, 480],
    [2006, 0.4, 800, 0.4, 480],
    [826, 0.34, 279, 0.34, 475],
    [826, 0.4, 328, 0.4, 475], // 0.4 × 820 = 328 is the most
  ])('side by side at %s px with ratio %s', (width, ratio, px, trueRatio, formMin) => {
    const l = sideLayout(width, ratio)
    expect(l.width).toBe(px)
    expect(l.ratio).toBeCloseTo(trueRatio, 2)
    expect(l.formMin).toBe(formMin)
    expect(l.width).toBeGreaterThanOrEqual(l.min)
    expect(l.width).toBeLessThanOrEqual(l.max)
  })

  it.each([
    // height, ratio → library px
    [1006, 0.38, 380],
    [1006, 0.55, 550],
    [1006, 0.1, 180], // the minimum
    [306, 0.38, 165], // a short area: the minimum gives way to 55 %
    [506, 0.22, 180],
  ])('stacked in %s px with ratio %s', (height, ratio, px) => {
    expect(stackedLayout(height, ratio).height).toBe(px)
  })
})

describe('dragging', () => {
  it('side by side: dragging left widens the library within its limits', () => {
    const start = { stacked: false, width: 1206, height: 800, startPx: 408 }
    expect(dragLibrary(start, -60, 0)).toBeCloseTo(468 / 1200, 5)
    expect(dragLibrary(start, 60, 0)).toBeCloseTo(348 / 1200, 5)
    expect(dragLibrary(start, -500, 0)).toBeCloseTo(0.4, 5)
    expect(dragLibrary(start, 500, 0)).toBeCloseTo(260 / 1200, 5)
    // vertical moves do nothing beside the forms
    expect(dragLibrary(start, 0, 200)).toBeCloseTo(0.34, 5)
  })

  it('stacked: dragging up heightens the library within 180 px and 55 %', () => {
    const start = { stacked: true, width: 700, height: 1006, startPx: 380 }
    expect(dragLibrary(start, 0, -100)).toBeCloseTo(0.48, 5)
    expect(dragLibrary(start, 0, 100)).toBeCloseTo(0.28, 5)
    expect(dragLibrary(start, 0, -1000)).toBeCloseTo(0.55, 5)
    expect(dragLibrary(start, 0, 1000)).toBeCloseTo(0.18, 5)
    expect(dragLibrary(start, 300, 0)).toBeCloseTo(0.38, 5)
  })

  it('nothing is decided before the area is measured', () => {
    expect(dragLibrary({ stacked: false, width: 0, height: 0, startPx: 260 }, -50, 0)).toBeNull()
  })

  it.each([
    [300, 0, 300],
    [900, 0, 700], // before the panel is measured
    [900, 1000, 780],
    [100, 1000, 160],
    [300, 150, 160], // a tiny panel still gives the dock 160 px
  ])('a dock of %s px in a panel of %s px shows %s px', (height, panel, shown) => {
    expect(clampDock(height, panel)).toBe(shown)
  })
})

describe('the page split while dragging', () => {
  const pointer = (type, x, y) => window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y }))

  it('stacked: a drag up heightens the library, marks the body, and saves on release', () => {
    const storage = memoryStorage({ korval_studio_library_width: '500' })
    const layout = useLibraryLayout(storage)
    layout.measured({ width: 700, height: 1006 })
    expect(layout.stacked.value).toBe(true)
    expect(layout.libraryStyle.value).toEqual({ height: '380px' })
    layout.startLibraryResize({ clientX: 300, clientY: 600 })
    expect(document.body.classList.contains('library-resizing')).toBe(true)
    pointer('pointermove', 300, 500)
    // a resize in the middle of the drag leaves the dragged ratio alone
    layout.measured({ width: 700, height: 1006 })
    expect(layout.libraryStyle.value).toEqual({ height: '480px' })
    expect(storage.map.has('korval_studio_library_height_ratio')).toBe(false)
    pointer('pointerup', 300, 500)
    expect(document.body.classList.contains('library-resizing')).toBe(false)
    expect(Number(storage.getItem('korval_studio_library_height_ratio'))).toBeCloseTo(0.48, 5)
    expect(storage.map.has('korval_studio_library_width')).toBe(false)
    pointer('pointermove', 300, 100) // released: no more effect
    expect(layout.libraryStyle.value).toEqual({ height: '480px' })
    layout.resetLibrary()
    expect(layout.libraryStyle.value).toEqual({ height: '380px' })
    expect(storage.getItem('korval_studio_library_ratio')).toBe('0.34')
  })

  it('the dock follows a drag up within the panel and resets to 300 px', () => {
    const storage = memoryStorage()
    const layout = useLibraryLayout(storage)
    layout.measured({ panelHeight: 600 })
    layout.startDockResize({ clientX: 0, clientY: 500 })
    expect(document.body.classList.contains('player-dock-resizing')).toBe(true)
    pointer('pointermove', 0, 300)
    expect(layout.dockShown.value).toBe(468) // 0.78 × 600
    pointer('pointerup', 0, 300)
    expect(storage.getItem('korval_studio_player_dock_height')).toBe('468')
    layout.raiseDock(520)
    expect(layout.dockShown.value).toBe(468)
    layout.resetDock()
    expect(layout.dockShown.value).toBe(300)
  })
})
