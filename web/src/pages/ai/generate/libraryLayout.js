// Sizes of the form area, the library beside or under it and the player
// dock, and the ratios kept between visits.
const RATIO_KEY = 'korval_studio_library_ratio'
const OLD_WIDTH_KEY = 'korval_studio_library_width'
const HEIGHT_RATIO_KEY = 'korval_studio_library_height_ratio'
const DOCK_KEY = 'korval_studio_player_dock_height'

export const DEFAULT_WIDTH_RATIO = 0.34
export const DEFAULT_HEIGHT_RATIO = 0.38
export const DEFAULT_DOCK_HEIGHT = 300
export const MIN_DOCK_HEIGHT = 160
// Below this width the library goes under the forms.
export const STACK_BELOW = 820
const RESIZER = 6

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v))
// A stored number, or NaN when the key is missing or holds no number (an
// empty text would otherwise read as 0).
function storedNumber(storage, key) {
  const raw = storage?.getItem(key)
  return raw === null || raw === undefined || String(raw).trim() === '' ? NaN : Number(raw)
}

export function readLayout(storage = globalThis.localStorage) {
  let widthRatio = storedNumber(storage, RATIO_KEY)
  if (widthRatio >= 0.2 && widthRatio <= 0.4) {
    // kept as stored
  } else if (widthRatio > 0.4 && widthRatio <= 0.75) {
    // ratios of a wider library in earlier versions
    widthRatio = 0.4
  } else {
    const oldWidth = storedNumber(storage, OLD_WIDTH_KEY)
    widthRatio = oldWidth > 0 ? clamp(oldWidth / 1200, 0.22, 0.4) : DEFAULT_WIDTH_RATIO
  }
  const heightRatio = storedNumber(storage, HEIGHT_RATIO_KEY)
  const dock = storedNumber(storage, DOCK_KEY)
  return {
    widthRatio,
    heightRatio: heightRatio >= 0.22 && heightRatio <= 0.55 ? heightRatio : DEFAULT_HEIGHT_RATIO,
    dockHeight: dock >= MIN_DOCK_HEIGHT ? dock : DEFAULT_DOCK_HEIGHT,
  }
}

function write(storage, key, value) {
  try {
    storage?.setItem(key, String(value))
  } catch {
    // storage refused: the sizes last for this visit
  }
}

export function saveRatios({ widthRatio, heightRatio }, storage = globalThis.localStorage) {
  write(storage, RATIO_KEY, widthRatio)
  write(storage, HEIGHT_RATIO_KEY, heightRatio)
  storage?.removeItem(OLD_WIDTH_KEY)
}

export function saveDockHeight(height, storage = globalThis.localStorage) {
  write(storage, DOCK_KEY, height)
}

export const isStacked = (width) => width > 0 && width < STACK_BELOW

// Side by side: the library's width in pixels for a ratio of the usable
// width, and the ratio that width really is after clamping.
export function sideLayout(width, ratio) {
  const usable = width - RESIZER
  if (usable <= 0) return { formMin: 280, min: 260, max: 260, width: 260, ratio }
  const formMin = Math.min(480, Math.floor(0.58 * usable))
  const max = Math.max(
    160,
    Math.min(Math.floor(0.4 * usable), Math.floor(0.42 * usable), Math.max(160, usable - formMin)),
  )
  const min = Math.min(260, max)
  const px = clamp(Math.round(ratio * usable), min, max)
  return { formMin, min, max, width: px, ratio: px / usable }
}

// Stacked: the library's height under the forms.
export function stackedLayout(height, ratio) {
  const usable = height - RESIZER
  const max = Math.max(160, Math.floor(0.55 * usable))
  const min = Math.min(180, max)
  const px = clamp(Math.round(ratio * usable), min, max)
  return { min, max, height: px, ratio: usable > 0 ? px / usable : ratio }
}

// A drag of the edge between forms and library by (dx, dy) pixels from the
// size it had at the start: left widens, up heightens.
export function dragLibrary({ stacked, width, height, startPx }, dx, dy) {
  if (stacked) {
    const usable = height - RESIZER
    if (usable <= 0) return null
    const { min, max } = stackedLayout(height, DEFAULT_HEIGHT_RATIO)
    return clamp(startPx - dy, min, max) / usable
  }
  const usable = width - RESIZER
  if (usable <= 0) return null
  const { min, max } = sideLayout(width, DEFAULT_WIDTH_RATIO)
  return clamp(startPx - dx, min, max) / usable
}

// The dock never takes more than about three quarters of the library panel
// (700 px before the panel is measured).
export function dockLimit(panelHeight) {
  return panelHeight > 0 ? Math.max(MIN_DOCK_HEIGHT, Math.floor(0.78 * panelHeight)) : 700
}
export const clampDock = (height, panelHeight) => clamp(height, MIN_DOCK_HEIGHT, dockLimit(panelHeight))
