// Drawing the piano roll's grid, notes and ruler on a 2D canvas.
import { noteName } from './musicTheory.js'
import { BEATS_PER_BAR, noteRect, ROW_HEIGHT, RULER_HEIGHT, timeToX } from './pianoRollGeometry.js'

const BLACK_KEYS = new Set([1, 3, 6, 8, 10])

function roundedRect(g, x, y, w, h, r) {
  const rad = Math.min(r, w / 2, h / 2)
  g.beginPath()
  g.moveTo(x + rad, y)
  g.arcTo(x + w, y, x + w, y + h, rad)
  g.arcTo(x + w, y + h, x, y + h, rad)
  g.arcTo(x, y + h, x, y, rad)
  g.arcTo(x, y, x + w, y, rad)
  g.closePath()
}

// view: { width, height, range, beat, pxPerBeat, beats, notes, selected (Set),
// playhead, playing, box }
export function drawRoll(g, v) {
  g.fillStyle = '#0b0f14'
  g.fillRect(0, 0, v.width, v.height)
  for (let p = v.range.high; p >= v.range.low; p--) {
    const y = RULER_HEIGHT + (v.range.high - p) * ROW_HEIGHT
    g.fillStyle = BLACK_KEYS.has(p % 12) ? 'rgba(255,255,255,0.035)' : 'rgba(255,255,255,0.012)'
    g.fillRect(0, y, v.width, ROW_HEIGHT)
    g.fillStyle = 'rgba(255,255,255,0.05)'
    g.fillRect(0, y + ROW_HEIGHT - 1, v.width, 1)
  }
  const x = (t) => timeToX(t, v.beat, v.pxPerBeat)
  if (v.pxPerBeat >= 22) {
    g.fillStyle = 'rgba(255,255,255,0.03)'
    for (let i = 0; i + 1 < v.beats.length; i++)
      for (let q = 1; q < 4; q++)
        g.fillRect(x(v.beats[i] + ((v.beats[i + 1] - v.beats[i]) * q) / 4), RULER_HEIGHT, 1, v.height)
  }
  v.beats.forEach((b, i) => {
    if (i % BEATS_PER_BAR === 0) {
      g.fillStyle = 'rgba(148,163,184,0.28)'
      g.fillRect(x(b), RULER_HEIGHT, 1.25, v.height)
    } else {
      g.fillStyle = 'rgba(255,255,255,0.06)'
      g.fillRect(x(b), RULER_HEIGHT, 1, v.height)
    }
  })
  v.notes.forEach((n, i) => {
    const r = noteRect(n, v.range, v.beat, v.pxPerBeat)
    const selected = v.selected.has(i)
    const sounding = v.playing && n.start <= v.playhead && n.end > v.playhead
    const grad = g.createLinearGradient(0, r.y, 0, r.y + r.h)
    if (selected) {
      grad.addColorStop(0, '#a7f3d0')
      grad.addColorStop(1, '#34d399')
    } else if (sounding) {
      grad.addColorStop(0, '#6ee7b7')
      grad.addColorStop(1, '#10b981')
    } else {
      grad.addColorStop(0, 'rgba(52,211,153,0.95)')
      grad.addColorStop(0.45, 'rgba(16,185,129,0.88)')
      grad.addColorStop(1, 'rgba(5,150,105,0.82)')
    }
    g.save()
    g.shadowColor = selected || sounding ? '#34d399' : 'transparent'
    g.shadowBlur = selected ? 10 : sounding ? 7 : 0
    g.fillStyle = grad
    roundedRect(g, r.x, r.y, r.w, r.h, 6)
    g.fill()
    g.restore()
    if (r.h >= 8 && r.w >= 8) {
      g.fillStyle = 'rgba(255,255,255,0.18)'
      roundedRect(g, r.x, r.y, r.w, r.h * 0.4, 6)
      g.fill()
    }
    if (r.w >= 28) {
      g.fillStyle = 'rgba(6,20,14,0.85)'
      g.font = '10px sans-serif'
      g.fillText(noteName(n.pitch), r.x + 4, r.y + r.h - 5)
    }
  })
  if (v.box) {
    g.fillStyle = 'rgba(52,211,153,0.12)'
    g.fillRect(v.box.x, v.box.y, v.box.w, v.box.h)
    g.strokeStyle = 'rgba(110,231,183,0.85)'
    g.strokeRect(v.box.x, v.box.y, v.box.w, v.box.h)
  }
  g.fillStyle = '#10161e'
  g.fillRect(0, 0, v.width, RULER_HEIGHT)
  v.beats.forEach((b, i) => {
    const bar = i % BEATS_PER_BAR === 0
    g.fillStyle = bar ? 'rgba(203,213,225,0.7)' : 'rgba(148,163,184,0.45)'
    g.fillRect(x(b), RULER_HEIGHT - (bar ? 12 : 6), 1, bar ? 12 : 6)
    if (bar) {
      g.font = '10px sans-serif'
      g.fillText(String(i / BEATS_PER_BAR + 1), x(b) + 3, 10)
    }
  })
}

export function drawKeys(g, { height, range }) {
  g.fillStyle = '#0f141b'
  g.fillRect(0, 0, 52, height)
  g.font = '10px sans-serif'
  for (let p = range.high; p >= range.low; p--) {
    const y = RULER_HEIGHT + (range.high - p) * ROW_HEIGHT
    const black = BLACK_KEYS.has(p % 12)
    g.fillStyle = black ? '#1f2937' : '#e5e7eb'
    g.fillRect(0, y, 52, ROW_HEIGHT - 1)
    g.fillStyle = black ? '#cbd5e1' : '#111827'
    g.fillText(noteName(p), 6, y + 14)
  }
}
