// The storyboard: footage shots laid on the song, bright and flashing ones on
// its high-energy parts, calm ones elsewhere, each used once before reuse;
// and the clip list the picture export cuts from it.
import { KIND_WORDS } from './footageShots.js'
import { preciseTime } from './lyricLines.js'

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v))

export function pickInPoint(sourceDuration, wanted, length) {
  const L = Math.max(0.2, length)
  const source = Math.max(0, Number(sourceDuration) || 0)
  if (source <= L + 0.05) return 0
  return clamp(Number(wanted) || 0, 0, source - L)
}

function nearestLineStart(t, lines, D) {
  let best = null
  for (const l of lines) if (best === null || Math.abs(l.start - t) < Math.abs(best - t)) best = l.start
  return best !== null && Math.abs(best - t) <= 0.35 ? clamp(best, 0, D) : t
}

export function storyboardCuts(D, sections, highlights, lines) {
  const raw = [0, D]
  for (const s of sections) raw.push(s.start, s.end)
  for (const h of highlights) if (h.on) raw.push(h.time)
  const points = raw.map((t) => nearestLineStart(clamp(t, 0, D), lines, D)).sort((a, b) => a - b)
  const kept = []
  for (const p of points) if (!kept.length || p > kept[kept.length - 1] + 0.45) kept.push(p)
  if (kept[kept.length - 1] < D) kept.push(D)
  const segments = []
  for (let i = 0; i + 1 < kept.length; i++) {
    const start = kept[i]
    const end = kept[i + 1]
    if (end - start < 0.45) continue
    const mid = (start + end) / 2
    const section = sections.find((s) => s.start <= mid && mid < s.end)
    segments.push({ start, end, hot: section?.kind === 'chorus' })
  }
  return segments.length ? segments : [{ start: 0, end: D, hot: false }]
}

const HOT_PREFERENCE = { strobe: 3, lights: 2, calm: 0 }
const COLD_PREFERENCE = { calm: 3, lights: 1, strobe: 0 }
const shotScore = (s) => s.motion * 0.4 + s.brightness * 0.25 + s.flicker * 1.6

export function rankShots(shots, uses, hot, previousId) {
  const pref = hot ? HOT_PREFERENCE : COLD_PREFERENCE
  const order = new Map(shots.map((s, i) => [s.id, i]))
  return [...shots].sort(
    (a, b) =>
      (uses.get(a.id) ?? 0) - (uses.get(b.id) ?? 0) ||
      (pref[b.kind] ?? 0) - (pref[a.kind] ?? 0) ||
      (a.id === previousId) - (b.id === previousId) ||
      (hot ? shotScore(b) - shotScore(a) : shotScore(a) - shotScore(b)) ||
      order.get(a.id) - order.get(b.id),
  )
}

function usableLength(shot) {
  const start = shot.eventStart ?? shot.highlight
  const end = shot.eventEnd ?? shot.highlight + 2
  return Math.max(0.5, end - start)
}

export function buildStoryboard({ duration, sections, highlights, lines, shots }) {
  if (!shots.length || !(duration > 0)) return []
  const uses = new Map()
  const pictures = []
  let previousId = null
  for (const seg of storyboardCuts(duration, sections, highlights, lines)) {
    let cursor = seg.start
    while (cursor < seg.end - 0.3) {
      const ranked = rankShots(shots, uses, seg.hot, previousId)
      const shot = ranked[0]
      const reused = (uses.get(shot.id) ?? 0) > 0
      uses.set(shot.id, (uses.get(shot.id) ?? 0) + 1)
      const length = Math.max(0.45, Math.min(seg.end - cursor, usableLength(shot)))
      const template = seg.hot ? '对准高能量' : '跟在低能量'
      pictures.push({
        id: `pic-${pictures.length}`,
        start: cursor,
        end: cursor + length,
        shotId: shot.id,
        inPoint: pickInPoint(shot.duration, shot.eventStart ?? shot.highlight, length),
        reason: `${KIND_WORDS[shot.kind]} ${length.toFixed(1)} 秒 · ${template}${reused ? ' · 轮流再用' : ''}`,
        score: shot.flicker,
        candidateIds: ranked.slice(1, 4).map((s) => s.id),
      })
      cursor += length
      previousId = shot.id
    }
  }
  return pictures
}

// The picture takes another shot; the old one leads its candidates.
export function replaceShot(picture, shot) {
  const old = picture.shotId
  return {
    ...picture,
    shotId: shot.id,
    inPoint: pickInPoint(shot.duration, shot.highlight, picture.end - picture.start),
    reason: '手动换上的镜头',
    score: shot.motion,
    candidateIds: [old, ...picture.candidateIds.filter((id) => id !== shot.id && id !== old)].slice(0, 3),
  }
}

// The status of a shot-strip tile clicked without a picture to replace.
export const shotStatus = (shot) => `${shot.name} · 高光入点 ${preciseTime(shot.highlight)}`

const black = (duration) => ({ path: '', inPoint: 0, duration, sourceDuration: duration })

export function storyboardClips(duration, pictures, shots) {
  const byId = new Map(shots.map((s) => [s.id, s]))
  const clips = []
  let cursor = 0
  for (const p of [...pictures].sort((a, b) => a.start - b.start)) {
    if (p.start - cursor > 0.12) clips.push(black(p.start - cursor))
    const c = Math.max(0.2, p.end - p.start)
    const shot = byId.get(p.shotId)
    if (shot) {
      const inPoint = pickInPoint(shot.duration, p.inPoint, c)
      clips.push({
        path: shot.path,
        inPoint,
        duration: c,
        sourceDuration: Math.max(0.2, shot.duration - inPoint),
      })
    } else {
      clips.push(black(c))
    }
    cursor = p.end
  }
  if (duration - cursor > 0.12) clips.push(black(duration - cursor))
  return clips
}

// Videos whose frames reach only their start, or lie far apart: indexed by
// an older run, to be indexed again before the storyboard is made.
export function libraryState(shots) {
  const byPath = new Map()
  for (const s of shots) {
    if (!byPath.has(s.path)) byPath.set(s.path, [])
    byPath.get(s.path).push(s)
  }
  let headOnly = false
  let sparse = false
  for (const list of byPath.values()) {
    const duration = list[0].duration
    const times = list
      .flatMap((s) => (s.frames.length ? s.frames.map((f) => f.time) : [s.highlight]))
      .sort((a, b) => a - b)
    const latest = Math.max(...list.flatMap((s) => [...s.frames.map((f) => f.time), s.highlight]))
    if (duration > 20 && latest < 0.7 * duration) headOnly = true
    if (times.length >= 4 && (times[times.length - 1] - times[0]) / (times.length - 1) > 0.85) sparse = true
  }
  return { headOnly, sparse, paths: [...byPath.keys()] }
}

export function footageSummary(shots, pictures) {
  const { headOnly, sparse, paths } = libraryState(shots)
  const n = paths.length
  if (headOnly) return `${n} 条素材只抽到了开头。请重新打开客户端，再点一次自动分镜。`
  if (sparse) return `${n} 条素材的抽帧还比较稀。请重新打开客户端后再点一次自动分镜，才能看清爆闪。`
  const distinct = new Set(pictures.map((p) => p.shotId)).size
  if (pictures.length > distinct)
    return `${n} 条素材里有 ${distinct} 个不同画面。用完一遍之后按顺序轮流再用，不会卡在同一张。`
  const lit = shots.filter((s) => s.kind === 'strobe' || s.kind === 'lights').length
  return `${n} 条素材里有 ${lit} 段灯光或爆闪，分镜时长跟着这些起伏和音乐走`
}

export const pictureAt = (pictures, t) => pictures.find((p) => p.start <= t && t < p.end) ?? null

// The picture that follows `current` in time, among pictures sorted by start:
// the next by start, also where it begins a little before `current` ends
// (cuts may overlap). Without a current picture, the first to start at or
// after t.
export function nextPictureAfter(sorted, current, t) {
  if (!current) return sorted.find((p) => p.start >= t) ?? null
  const i = sorted.indexOf(current)
  return i >= 0 ? (sorted[i + 1] ?? null) : (sorted.find((p) => p.start > current.start) ?? null)
}
