// Footage frames measured in the page (brightness, lights, glint, motion),
// labelled and grouped into shots by changes of motion and light.
import { fetchLocalFile } from '../../native/localFileErrors.js'

export const MEASURE_WIDTH = 240
export const MEASURE_HEIGHT = 135
export const KIND_WORDS = { strobe: '爆闪', lights: '灯光', calm: '静场' }
export const KIND_LABELS = { strobe: '闪', lights: '灯', calm: '静' }

// Per pixel luminance and peak channel, from RGBA bytes.
export function pixelValues(rgba) {
  const count = rgba.length >> 2
  const lum = new Float32Array(count)
  const peak = new Uint8Array(count)
  for (let i = 0; i < count; i++) {
    const r = rgba[i * 4]
    const g = rgba[i * 4 + 1]
    const b = rgba[i * 4 + 2]
    lum[i] = 0.2126 * r + 0.7152 * g + 0.0722 * b
    peak[i] = Math.max(r, g, b)
  }
  return { lum, peak }
}

export function measurePixels(rgba, previous) {
  const pixels = pixelValues(rgba)
  const { lum, peak } = pixels
  const count = lum.length
  if (count === 0) return { motion: 0, brightness: 0, lights: 0, glint: 0, pixels }
  let sumY = 0
  let lit = 0
  const histogram = new Uint32Array(256)
  for (let i = 0; i < count; i++) {
    sumY += lum[i]
    if (peak[i] > 150 || lum[i] > 185) lit++
    histogram[peak[i]]++
  }
  // The peak value at index floor(count * 0.97) of the ascending list.
  const rank = Math.floor(count * 0.97)
  let seen = 0
  let p97 = 255
  for (let v = 0; v < 256; v++) {
    seen += histogram[v]
    if (seen > rank) {
      p97 = v
      break
    }
  }
  const glint = p97 / 255
  let motion = 0
  if (previous && previous.lum.length === count) {
    let sum = 0
    for (let i = 0; i < count; i++)
      sum += Math.abs(lum[i] - previous.lum[i]) + 0.65 * Math.abs(peak[i] - previous.peak[i])
    motion = sum / count / 255
  }
  return {
    motion,
    brightness: sumY / count / 255,
    lights: Math.max(lit / count, glint >= 0.72 ? glint * 0.45 : 0),
    glint,
    pixels,
  }
}

export async function measureFrame(url, previous) {
  const res = await fetchLocalFile(url, { lead: '读不到抽帧图片' })
  const image = await createImageBitmap(await res.blob())
  const canvas = document.createElement('canvas')
  canvas.width = MEASURE_WIDTH
  canvas.height = MEASURE_HEIGHT
  const ctx = canvas.getContext('2d', { willReadFrequently: true })
  if (!ctx) throw new Error('无法分析画面')
  ctx.imageSmoothingEnabled = false
  ctx.drawImage(image, 0, 0, MEASURE_WIDTH, MEASURE_HEIGHT)
  image.close?.()
  return measurePixels(ctx.getImageData(0, 0, MEASURE_WIDTH, MEASURE_HEIGHT).data, previous)
}

export function labelFrames(frames) {
  const out = frames.map((f, i) => {
    const g = f.glint ?? 0
    const L = Math.max(f.lights, g >= 0.62 ? 0.5 * g : 0, f.brightness > 0.62 ? 0.35 * f.brightness : 0)
    const prev = frames[i - 1]
    const flicker = prev
      ? 0.55 * Math.abs(f.brightness - prev.brightness) +
        1.3 * Math.abs(L - prev.lights) +
        1.15 * Math.abs(g - (prev.glint ?? 0))
      : 0
    return { ...f, flicker, L, g }
  })
  const rest = out
    .slice(1)
    .map((f) => f.flicker)
    .sort((a, b) => a - b)
  const threshold = Math.max(0.12, rest.length ? rest[Math.floor(rest.length * 0.7)] : 0)
  return out.map(({ L, g, ...f }) => {
    let label = 'calm'
    if (f.flicker >= threshold || L >= 0.14) label = 'strobe'
    else if (f.brightness >= 0.42 || L >= 0.04 || g >= 0.6) label = 'lights'
    return { ...f, label }
  })
}

function representative(group, kind) {
  if (kind === 'strobe') return group.find((f) => f.label === 'strobe')
  if (kind === 'lights') {
    let best = group[0]
    for (const f of group) if (f.brightness + f.lights > best.brightness + best.lights) best = f
    return best
  }
  return group[Math.floor(group.length / 2)]
}

export function splitShots(path, name, duration, frames) {
  const kept = labelFrames(frames.filter((f) => f.time <= duration + 0.2).sort((a, b) => a.time - b.time))
  if (kept.length === 0)
    return [
      {
        id: `${path}#0`,
        path,
        name,
        duration,
        frames: [],
        highlight: 0,
        motion: 0,
        brightness: 0.5,
        thumb: '',
        kind: 'calm',
        flicker: 0,
        eventStart: 0,
        eventEnd: Math.min(2, duration),
      },
    ]
  const gaps = kept
    .slice(1)
    .map((f, i) => f.time - kept[i].time)
    .sort((a, b) => a - b)
  const typicalGap = gaps.length ? gaps[Math.floor(gaps.length / 2)] : 0.5
  const motions = kept
    .slice(1)
    .map((f) => f.motion)
    .sort((a, b) => a - b)
  const motionThreshold = Math.max(0.18, motions.length ? motions[Math.floor(motions.length * 0.82)] : 0)

  const groups = []
  let group = []
  kept.forEach((f, i) => {
    const prev = kept[i - 1]
    const cut =
      group.length > 0 &&
      ((i > 0 && f.motion >= motionThreshold) ||
        f.label !== prev.label ||
        (prev.label === 'calm' && f.time - group[0].time >= 14))
    if (cut) {
      groups.push(group)
      group = []
    }
    group.push(f)
  })
  groups.push(group)

  return groups.map((g, i) => {
    const eventStart = g[0].time
    const next = groups[i + 1]
    const end = Math.min(duration, next ? next[0].time : g[g.length - 1].time + typicalGap)
    const kind = g.some((f) => f.label === 'strobe')
      ? 'strobe'
      : g.some((f) => f.label === 'lights')
        ? 'lights'
        : 'calm'
    const rep = representative(g, kind)
    return {
      id: `${path}#${i}`,
      path,
      name,
      duration,
      frames: g,
      highlight: rep.time,
      motion: Math.max(...g.map((f) => f.motion)),
      brightness: Math.max(...g.map((f) => Math.max(f.brightness, 0.85 * (f.glint ?? 0)))),
      thumb: rep.thumb,
      kind,
      flicker: Math.max(...g.map((f) => f.flicker)),
      eventStart,
      eventEnd: Math.max(eventStart + 0.45, end),
    }
  })
}

// Measures an indexed video's frames in order, each against the previous one.
export async function analyzeFootageItem(item, urlOf, measure = measureFrame) {
  const frames = []
  let previous = null
  for (const frame of item.frames ?? []) {
    const m = await measure(urlOf(frame.path), previous)
    previous = m.pixels
    frames.push({
      time: frame.time,
      motion: m.motion,
      brightness: m.brightness,
      lights: m.lights,
      glint: m.glint,
      thumb: frame.path,
    })
  }
  return splitShots(item.path, item.name, item.duration, frames)
}

// The frame of a shot nearest to a time in its video.
export function frameNear(shot, time) {
  let best = null
  for (const f of shot?.frames ?? [])
    if (!best || Math.abs(f.time - time) < Math.abs(best.time - time)) best = f
  return best?.thumb || shot?.thumb || ''
}
