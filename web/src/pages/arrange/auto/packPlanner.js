// Planning a drum part from the local sample library: packs ranked by how
// their style and tempo fit the reference, the best candidates per role,
// and a bar-by-bar one-shot grid whose loudness follows the sections.

import { pathOfBytesText } from '../../../native/bytePaths.js'

export const ARRANGE_ROLES = [
  'kick',
  'snare',
  'clap',
  'hat_closed',
  'hat_open',
  'perc',
  'bass',
  'synth',
  'pad',
  'vocal',
  'fx_up',
  'fx_down',
]
const TONAL_ROLES = new Set(['bass', 'synth', 'pad', 'vocal'])

const lower = (s) => String(s ?? '').toLowerCase()
const hasAny = (text, words) => words.some((w) => text.includes(w))

export function packStyle(pack) {
  const p = lower(pack)
  if (p.includes('vina')) return 'vinahouse'
  if (hasAny(p, ['g-house', 'g house', 'ghouse'])) return 'ghouse'
  if (p.includes('deep')) return 'deephouse'
  if (p.includes('dubstep')) return 'dubstep'
  if (hasAny(p, ['rnb', 'r&b'])) return 'rnb'
  if (p.includes('techno')) return 'techno'
  return p.slice(0, 24)
}

export const isVocalLike = (item) =>
  hasAny(lower(`${item.pack} ${item.relpath}`), [
    '干声',
    'acapella',
    'acapell',
    'vocal',
    'vox',
    '说唱',
    'rap pack',
  ])

export function isLoopLike(item) {
  const t = lower(`${item.relpath} ${item.pack}`)
  if (hasAny(t, ['shot', 'cut']) && item.is_loop !== 'loop') return false
  return item.is_loop === 'loop' || /[/_]loops?\//.test(t) || /\\loops?\\/.test(t)
}

export const isKitLike = (item) =>
  /crash|ride|cymbal|kit|full\s*drum|drum\s*loop|top\s*loop|\btops\b/.test(
    lower(`${item.relpath} ${item.pack}`),
  )

function keyDistance(item, key) {
  if (item.key_pc === null || item.key_pc === undefined) return 6
  const d = (((item.key_pc - Number(key || 0)) % 12) + 12) % 12
  return Math.min(d, 12 - d)
}

const tempoOf = (analysis) => Number(analysis?.bpm) || 0

export function styleScores(analysis) {
  const a = tempoOf(analysis)
  const s = Number(analysis?.texture?.brightness) || 0
  const sc = {}
  if (a >= 128 && a <= 145) {
    sc.vinahouse = 8 + (a - 128) * 0.2
    sc.ghouse = 6
  }
  if (a >= 118 && a <= 128) sc.deephouse = 8 - Math.abs(a - 123) * 0.3
  if (a >= 136) sc.dubstep = 5
  if (a <= 100) sc.rnb = 6
  if (s > 0.55) {
    sc.vinahouse = (sc.vinahouse ?? 0) + 2
    sc.ghouse = (sc.ghouse ?? 0) + 1
  } else {
    sc.deephouse = (sc.deephouse ?? 0) + 2
  }
  return sc
}

export function rankPacks(analysis, items) {
  const a = tempoOf(analysis)
  const styles = styleScores(analysis)
  const scores = new Map()
  for (const item of items ?? []) {
    if (!item.pack || isVocalLike(item) || !ARRANGE_ROLES.includes(item.type)) continue
    const fit = item.bpm === null || item.bpm === undefined ? 1 : Math.max(0, 6 - Math.abs(item.bpm - a) / 4)
    const points = (styles[packStyle(item.pack)] ?? 0) + fit
    scores.set(item.pack, (scores.get(item.pack) ?? 0) + points / 8)
  }
  // Array.prototype.sort is stable: equal scores keep first-seen order.
  return [...scores].map(([pack, score]) => ({ pack, score })).sort((x, y) => y.score - x.score)
}

// On this system local paths use "/" between components.
export function absPathOf(root, relpath) {
  return `${String(root ?? '').replace(/[/\\]+$/, '')}/${relpath}`
}

// The item's path below the root: `relpath` shows U+FFFD for bytes that are
// no text, `relpath_raw` (present only then) holds the bytes themselves.
export function itemPathOf(item) {
  return (item.relpath_raw && pathOfBytesText(item.relpath_raw)) || item.relpath
}

function eligibleFor(role, items) {
  return items.filter((item) => {
    if (item.type !== role) return false
    const rel = lower(item.relpath)
    if (role !== 'vocal' && isVocalLike(item)) return false
    if (role !== 'pad' && role !== 'vocal' && isLoopLike(item)) return false
    if (role === 'vocal' && item.size > 16_000_000) return false
    if (['kick', 'clap', 'snare'].includes(role) && isKitLike(item)) return false
    if (role === 'hat_closed' && hasAny(rel, ['crash', 'ride', 'cymbal', 'open'])) return false
    if (role === 'hat_open' && hasAny(rel, ['crash', 'ride', 'cymbal'])) return false
    return true
  })
}

function scoreItem(item, role, ctx) {
  const rel = lower(item.relpath)
  const size = Number(item.size) || 0
  let score = 40
  if (ctx.chosen && item.pack === ctx.chosen) score += 25
  else if (ctx.top.has(item.pack)) score += 12
  if (item.bpm !== null && item.bpm !== undefined) score += Math.max(0, 18 - Math.abs(item.bpm - ctx.a) * 0.6)
  if (TONAL_ROLES.has(role)) score += Math.max(0, 16 - 3 * keyDistance(item, ctx.key))
  if (item.is_loop === 'one_shot') score += 10
  if (hasAny(rel, ['shot', 'cut', '808', 'sub'])) score += 8
  if (size > 0 && size < 400_000 && role !== 'synth' && role !== 'pad') score += 6
  if (size > 1_500_000 && !['vocal', 'synth', 'pad'].includes(role)) score -= 20
  if (role === 'synth') {
    if (/lead|supersaw|super.?saw|pluck|stab|chord|saw/.test(rel)) score += 22
    if (item.is_loop === 'one_shot') score += 8
  }
  if (role === 'pad' && hasAny(rel, ['pad', 'string', 'atmos', 'choir'])) score += 16
  if (role === 'bass' && hasAny(rel, ['808', 'sub', 'reese'])) score += 14
  if (role === 'vocal') {
    if (hasAny(rel, ['干声', 'acapella', 'acapell'])) score += 22
    if (/hook|chorus|副歌|主歌|phrase|loop|8\s*bar|16\s*bar/.test(rel)) score += 24
    if (hasAny(rel, ['adlib', 'chop'])) score -= 16
    if (size > 12_000_000) score -= 28
    if (size > 0 && size < 8_000_000) score += 8
  }
  return score
}

export function chooseSamples(items, root, analysis, chosen, limit) {
  const list = items ?? []
  const top = new Set(
    rankPacks(analysis, list)
      .slice(0, 6)
      .map((r) => r.pack),
  )
  const ctx = { chosen: chosen || null, top, a: tempoOf(analysis), key: analysis?.key }
  const out = {}
  for (const role of ARRANGE_ROLES) {
    const eligible = eligibleFor(role, list)
    const preferred = eligible.filter((item) => (ctx.chosen ? item.pack === ctx.chosen : top.has(item.pack)))
    let pool = preferred.length > 0 ? preferred : eligible
    if (role === 'vocal' && pool.length === 0) {
      pool = list.filter(
        (item) =>
          (Number(item.size) || 0) < 12_000_000 &&
          hasAny(lower(`${item.pack} ${item.relpath}`), ['干声', 'acapella', 'acapell', 'adlib']),
      )
    }
    out[role] = pool
      .map((item) => ({
        ...item,
        absPath: absPathOf(root, itemPathOf(item)),
        score: scoreItem(item, role, ctx),
      }))
      .sort((x, y) => y.score - x.score)
      .slice(0, Math.max(0, limit))
  }
  return out
}

export function pickKits(candidates) {
  const synth = candidates?.synth ?? []
  const find = (re) => synth.find((c) => re.test(lower(`${c.relpath} ${c.pack}`)))
  return {
    lead: find(/lead|supersaw|super.?saw/) ?? synth[0] ?? null,
    stab: find(/stab|chord|keys|piano/) ?? synth[1] ?? synth[0] ?? null,
    pluck: find(/pluck|arp/) ?? synth[2] ?? synth[0] ?? null,
    pad: candidates?.pad?.[0] ?? find(/pad/) ?? null,
    bass: candidates?.bass?.[0] ?? null,
  }
}

const SECTION_LEVEL = { peak: 1, rise: 0.82, fall: 0.55 }

function drumRoles(tempo) {
  const beat = 60 / tempo
  const sixteenth = beat / 4
  return [
    { role: 'kick', gain: 1, steps: [0, 4, 8, 12], stepGain: 1, length: Math.min(0.42, beat * 1.05) },
    { role: 'clap', gain: 0.82, steps: [4, 12], stepGain: 1, length: Math.min(0.38, beat * 1.1) },
    {
      role: 'hat_closed',
      gain: 0.55,
      steps: [2, 6, 10, 14],
      stepGain: 0.7,
      length: Math.min(0.14, sixteenth * 1.85),
    },
  ]
}

function sectionRoleOf(analysis, w) {
  const section = (analysis?.sections ?? []).find((s) => s.startBar <= w && w < s.startBar + s.barCount)
  if (section) return section.role
  const e = analysis?.energyByBar?.[w] ?? 0.4
  if (e > 0.7) return 'peak'
  if (e < 0.35) return 'low'
  return 'rise'
}

export function buildDrumGrid(analysis, candidates, bars) {
  const tempo = Math.max(60, tempoOf(analysis) || 128)
  const sixteenth = 60 / tempo / 4
  const n = Math.min(192, Math.max(8, Math.round(Number(bars) || 0)))
  const energies = analysis?.energyByBar ?? []
  const roles = drumRoles(tempo)
  const events = []
  for (let w = 0; w < n; w++) {
    const level = SECTION_LEVEL[sectionRoleOf(analysis, w)] ?? 0.62
    const energy = energies.length > 0 ? (energies[Math.min(w, energies.length - 1)] ?? 0.5) : 0.5
    for (const r of roles) {
      const sample =
        candidates?.[r.role]?.[0] ?? (r.role === 'clap' ? candidates?.snare?.[0] : undefined) ?? null
      if (!sample) continue
      for (const step of r.steps) {
        events.push({
          role: r.role,
          stem: 'drums',
          path: sample.absPath,
          time: (w * 16 + step) * sixteenth,
          volume: r.gain * level * (0.75 + energy * 0.25) * r.stepGain,
          playbackRate: 1,
          duration: Math.max(0.04, r.length),
          sourceOffset: 0,
        })
      }
    }
  }
  return events
}

export function vocalEvent(events, path, duration, volume) {
  events.push({
    role: 'vocal',
    stem: 'melody',
    path,
    time: 0,
    volume,
    playbackRate: 1,
    duration: Math.max(1, Number(duration) || 0),
    sourceOffset: 0,
  })
  return events
}
