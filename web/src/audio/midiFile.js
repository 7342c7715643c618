// Writing a multi-track score as a Standard MIDI File (format 1, 480 ticks
// per quarter note), the safe file name, and tempo estimation from notes.

export const TICKS_PER_QUARTER = 480
const DRUM_NAME = /drum|perc|kick|snare|hat|clap|tom/i
const DRUM_CHANNEL = 9
const DRUM_MIN_TICKS = 60

const isDrumName = (name) => DRUM_NAME.test(String(name ?? ''))

export function estimateBpm(score) {
  const starts = []
  for (const track of score?.instruments ?? [])
    for (const n of Array.isArray(track?.notes) ? track.notes : []) {
      const s = Number(n?.start)
      if (Number.isFinite(s) && s >= 0) starts.push(s)
    }
  if (starts.length < 4) return 120
  starts.sort((a, b) => a - b)
  const kept = [starts[0]]
  for (const s of starts.slice(1)) if (s - kept[kept.length - 1] > 0.01) kept.push(s)
  const gaps = []
  for (let i = 1; i < kept.length; i++) {
    const g = kept[i] - kept[i - 1]
    if (g >= 0.3 && g <= 1.2) gaps.push(g)
  }
  if (gaps.length === 0) return 120
  gaps.sort((a, b) => a - b)
  return Math.min(300, Math.max(40, Math.round(60 / gaps[Math.floor(gaps.length / 2)])))
}

export function midiFileName(name) {
  let s = String(name ?? '') || 'suno-midi'
  // eslint-disable-next-line no-control-regex
  s = s.replace(/[<>:/\\|?*"\u0000-\u001f]/g, '_')
  s = s.replace(/\s+/g, ' ').trim()
  s = Array.from(s).slice(0, 80).join('')
  if (!s) s = 'suno-midi'
  return /\.mid$/i.test(s) ? s : s + '.mid'
}

function channelFor(name, index) {
  if (isDrumName(name)) return DRUM_CHANNEL
  const c = index % 15
  return c >= DRUM_CHANNEL ? c + 1 : c
}

export function clampPitch(p, fallback) {
  const v = Number(p)
  if (Number.isNaN(v) || p === null || p === undefined) return fallback
  return Math.min(127, Math.max(0, Math.round(v)))
}

// A velocity up to 1 is a fraction of full scale.
export function midiVelocity(v) {
  const n = Number(v)
  if (v === null || v === undefined || Number.isNaN(n)) return 80
  let out
  if (n <= 0) out = 1
  else if (n <= 1) out = Math.round(n * 127)
  else out = Math.round(n)
  return Math.min(127, Math.max(1, out))
}

function varLen(n) {
  let v = Math.max(0, Math.floor(n))
  const bytes = [v & 0x7f]
  v = Math.floor(v / 128)
  while (v > 0) {
    bytes.unshift((v & 0x7f) | 0x80)
    v = Math.floor(v / 128)
  }
  return bytes
}

const u32 = (n) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff]
const utf8 = (s) => Array.from(new TextEncoder().encode(s))

function metaText(type, text) {
  const b = utf8(text)
  return [0xff, type, ...varLen(b.length), ...b]
}

// A note-on goes after everything else at its tick: a note-off of the same
// pitch there ends the note before, whatever order the notes came in.
const isNoteOn = (e) => (e.bytes[0] & 0xf0) === 0x90

// events: [{ tick, bytes }] in the order they were made; the sort is stable.
function trackChunk(events) {
  const ordered = events
    .map((e, i) => ({ ...e, i }))
    .sort((a, b) => a.tick - b.tick || isNoteOn(a) - isNoteOn(b) || a.i - b.i)
  const body = []
  let last = 0
  for (const e of ordered) {
    body.push(...varLen(e.tick - last), ...e.bytes)
    last = e.tick
  }
  body.push(0, 0xff, 0x2f, 0)
  return [0x4d, 0x54, 0x72, 0x6b, ...u32(body.length), ...body]
}

// The tempo is written as 24 bits of microseconds per quarter note: a slower
// tempo (under 3.58 BPM, as a server's analysis may answer) is written as the
// slowest there is, and the notes are timed by it, so they keep their times.
const SLOWEST_BPM = 60e6 / 0xffffff

export function writeMidiFile(score, options = {}) {
  const bpm = Math.max(SLOWEST_BPM, Number(options.bpm) > 0 ? Number(options.bpm) : estimateBpm(score))
  const gridDiv = Number(options.gridDiv)
  const grid = gridDiv > 0 ? Math.max(1, Math.round(TICKS_PER_QUARTER / gridDiv)) : 0
  let tracks = (score?.instruments ?? []).filter((t) => Array.isArray(t?.notes))
  if (Number.isInteger(options.instrumentIndex))
    tracks = tracks.slice(options.instrumentIndex, options.instrumentIndex + 1)

  const toTick = (t) => {
    const raw = ((t * bpm) / 60) * TICKS_PER_QUARTER
    if (!Number.isFinite(raw) || raw <= 0) return 0
    return grid ? Math.max(0, Math.round(raw / grid) * grid) : Math.round(raw)
  }

  const chunks = []
  const tempo = Math.min(0xffffff, Math.max(1, Math.round(60000000 / bpm)))
  chunks.push(
    trackChunk([
      { tick: 0, bytes: metaText(0x03, 'Tempo') },
      { tick: 0, bytes: [0xff, 0x51, 0x03, (tempo >> 16) & 0xff, (tempo >> 8) & 0xff, tempo & 0xff] },
    ]),
  )
  if (tracks.length === 0) chunks.push(trackChunk([{ tick: 0, bytes: metaText(0x03, 'Empty') }]))
  tracks.forEach((track, i) => {
    const drum = isDrumName(track.name)
    const ch = channelFor(track.name, i)
    const name = Array.from(String(track.name || `Instrument ${ch + 1}`))
      .slice(0, 120)
      .join('')
    const minLen = drum ? DRUM_MIN_TICKS : grid ? Math.max(1, Math.round(grid * 0.6)) : 1
    const events = [{ tick: 0, bytes: metaText(0x03, name) }]
    for (const n of track.notes) {
      const start = Number(n?.start)
      const end = Number(n?.end)
      if (!Number.isFinite(start) || !Number.isFinite(end) || !(end > start)) continue
      const pitch = clampPitch(n.pitch, 60)
      const a = toTick(start)
      const b = Math.max(toTick(end), a + minLen)
      events.push({ tick: a, bytes: [0x90 + ch, pitch, midiVelocity(n.velocity)] })
      events.push({ tick: b, bytes: [0x80 + ch, pitch, 64] })
    }
    chunks.push(trackChunk(events))
  })
  const header = [0x4d, 0x54, 0x68, 0x64, ...u32(6), 0, 1, (chunks.length >> 8) & 0xff, chunks.length & 0xff]
  header.push((TICKS_PER_QUARTER >> 8) & 0xff, TICKS_PER_QUARTER & 0xff)
  const total = header.length + chunks.reduce((s, c) => s + c.length, 0)
  const out = new Uint8Array(total)
  out.set(header, 0)
  let pos = header.length
  for (const c of chunks) {
    out.set(c, pos)
    pos += c.length
  }
  return out
}
