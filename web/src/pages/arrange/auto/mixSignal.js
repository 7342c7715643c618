// The mix itself, from decoded samples to WAV bytes: sample events on four
// stereo buses, the MIDI parts played by the synth voices, bus filtering,
// kick ducking and compression, then the master and one WAV per bus. Plain
// arrays in and out, so that it runs in the mix worker (mixWorker.js) or,
// where no worker can start, on the page's own thread.
import { inPieces, share } from '../../../audio/inPieces.js'
import { applyPingPong, applyReverb, renderVoice } from '../../../audio/synthVoice.js'
import {
  MIX_RATE,
  applyDuck,
  compress,
  duckEnvelope,
  encodeWav,
  highPass,
  lowPass,
  mixInto,
  normalizePeak,
  resampleLinear,
  softClip,
} from './mixDsp.js'

export const BUSES = ['drums', 'bass', 'melody', 'fx']
const MAX_SECONDS = 480

// Seconds to render: the last note or event end and a short tail, at most 480 s.
export function renderedLength(events, midi) {
  let latest = 0
  for (const inst of midi?.instruments ?? [])
    for (const n of inst.notes ?? []) latest = Math.max(latest, Number(n.end) || 0)
  for (const e of events) latest = Math.max(latest, e.time + (Number(e.duration) || 0.2))
  return Math.min(latest + 0.4, MAX_SECONDS)
}

export const hasMidiNotes = (midi) => (midi?.instruments ?? []).some((i) => (i.notes ?? []).length > 0)

// A decoded sample as the mix reads it: its rate and its channels' samples.
export function plainAudio(audio) {
  const count = Math.max(1, audio.numberOfChannels ?? 1)
  return {
    sampleRate: audio.sampleRate,
    channels: Array.from({ length: count }, (_, c) => audio.getChannelData(c)),
  }
}

const voiceOf = (name) => {
  const n = String(name ?? '').toLowerCase()
  if (n.includes('bass')) return 'bass'
  if (n.includes('arp')) return 'pluck'
  if (n.includes('chord') || n.includes('stab')) return 'stab'
  if (n.includes('pad')) return 'pad'
  return 'lead'
}

const pair = (frames) => [new Float32Array(frames), new Float32Array(frames)]
// Between steps the thread that renders gets a turn: the page's own thread
// paints the progress and answers the user, a worker reads its messages.
export const turn = () => new Promise((resolve) => setTimeout(resolve, 0))
const clock = () => globalThis.performance?.now?.() ?? Date.now()

// `bus` holds frames [from, from + bus[0].length) of the mix.
function placeEvent(bus, e, audio, from) {
  const rate = Math.min(2, Math.max(0.5, Number(e.playbackRate) || 1))
  const duration = Number(e.duration) || 0.2
  const start = Math.round(e.time * MIX_RATE)
  const length = Math.max(32, Math.round(duration * MIX_RATE))
  // An event wholly outside the window adds nothing to it.
  if (start >= from + bus[0].length || start + length <= from) return
  const ratio = ((Number(audio.sampleRate) || MIX_RATE) / MIX_RATE) * rate
  const offset = Math.round(((Number(e.sourceOffset) || 0) * MIX_RATE) / Math.max(0.25, rate))
  const leftSource = resampleLinear(audio.channels[0], ratio)
  const rightSource = audio.channels.length > 1 ? resampleLinear(audio.channels[1], ratio) : leftSource
  mixInto(bus[0], leftSource, start, e.volume, length, offset, from)
  mixInto(bus[1], rightSource, start, e.volume, length, offset, from)
}

// The mix's length: the rendered seconds and frames.
export function mixLength({ events, midi }) {
  const durationSec = renderedLength(events, hasMidiNotes(midi) ? midi : null)
  return { durationSec, frames: Math.max(1, Math.ceil(durationSec * MIX_RATE)) }
}

// Notes are played this many at a time, so the caller hears how far it got.
const NOTES_AT_ONCE = 200
const EVENTS_AT_ONCE = 256
// The share of a window's progress that its buffers take to make.
const MAKING_SHARE = 0.1

// The mix's sources over frames [from, to) of a mix `frames` long: the
// sample events on the four buses, the MIDI parts played by the synth voices
// (the bass on its bus, the others on `synth`, null without MIDI). Every
// frame sums its events and notes in the same order as a render of the whole
// song, so windows rendered apart and joined (joinSources) are that render
// to the bit. `done(fraction)` hears how far it got; what it answers is
// awaited (on the page's own thread: a turn for the page).
export async function renderSources(
  { events, decoded, midi },
  frames,
  from = 0,
  to = frames,
  done = () => {},
) {
  // The buffers come first, a pair at a time: a window of a long song's is
  // tens of megabytes of fresh memory each, which takes a while to touch.
  const withSynth = hasMidiNotes(midi)
  const pairs = BUSES.length + (withSynth ? 1 : 0)
  const buses = {}
  for (const b of BUSES) {
    buses[b] = pair(to - from)
    await done((MAKING_SHARE * Object.keys(buses).length) / pairs)
  }
  const synth = withSynth ? pair(to - from) : null
  if (synth) await done(MAKING_SHARE)
  // The events placed and the notes played both count: a long song's drums
  // alone take a second or more.
  const noteCount = withSynth ? midi.instruments.reduce((n, inst) => n + (inst.notes?.length ?? 0), 0) : 0
  const total = Math.max(1, events.length + noteCount)
  const placed = (count) => MAKING_SHARE + ((1 - MAKING_SHARE) * count) / total
  for (let k = 0; k < events.length; k += EVENTS_AT_ONCE) {
    for (const e of events.slice(k, k + EVENTS_AT_ONCE))
      placeEvent(buses[BUSES.includes(e.stem) ? e.stem : 'fx'], e, decoded.get(e.path), from)
    await done(placed(Math.min(events.length, k + EVENTS_AT_ONCE)))
  }
  if (!synth) return { buses, synth: null }
  const window = { from, frames }
  let played = events.length
  for (const inst of midi.instruments) {
    const voice = voiceOf(inst.name)
    const [left, right] = voice === 'bass' ? buses.bass : synth
    const notes = inst.notes ?? []
    for (let k = 0; k < notes.length; k += NOTES_AT_ONCE) {
      renderVoice(notes.slice(k, k + NOTES_AT_ONCE), voice, left, right, window)
      played += Math.min(NOTES_AT_ONCE, notes.length - k)
      await done(placed(played))
    }
  }
  return { buses, synth }
}

// Buffers for the whole render's sources, each of its pages written once:
// made while the windows are rendered, the join then only copies into them
// (a third of a gigabyte made at the join held it for seconds).
// `onMade(count, of)` hears each channel made (a long song's take a few
// tenths of a second each).
export function sourceBuffers(frames, withSynth, onMade = () => {}) {
  const of = 2 * (BUSES.length + (withSynth ? 1 : 0))
  let count = 0
  const channel = () => {
    const samples = new Float32Array(frames).fill(0)
    onMade(++count, of)
    return samples
  }
  const made = () => [channel(), channel()]
  return { buses: Object.fromEntries(BUSES.map((b) => [b, made()])), synth: withSynth ? made() : null }
}

// Windows of the sources, in order, joined into one render (into `buffers`
// when made before, see sourceBuffers).
export function joinSources(windows, frames, buffers = null) {
  const join = (channels, into) => {
    const out = into ?? pair(frames)
    let at = 0
    for (const [left, right] of channels) {
      out[0].set(left, at)
      out[1].set(right, at)
      at += left.length
    }
    return out
  }
  return {
    buses: Object.fromEntries(
      BUSES.map((b) => [
        b,
        join(
          windows.map((w) => w.buses[b]),
          buffers?.buses[b],
        ),
      ]),
    ),
    synth: windows[0]?.synth
      ? join(
          windows.map((w) => w.synth),
          buffers?.synth,
        )
      : null,
  }
}

// Each step of the finishing reports its text and percent, and how long it
// took as a phase. `step.along(fraction)` tells how far the running step
// got, as its own share beside the bar's percent (本步): over a long song a
// single pass of a filter or the WAV writer runs for most of a second.
function stepper(progress, phase) {
  let stepStart = clock()
  let shown = null
  let toldAt = 0
  const step = async (name, text, percent) => {
    const at = clock()
    phase(`mix: ${name}`, at - stepStart)
    stepStart = at
    if (text) {
      progress(text, percent)
      shown = { text, percent, share: 0 }
      toldAt = at
    }
    await turn()
  }
  step.along = (fraction) => {
    const share = Math.round(fraction * 100)
    // A few reports a second show it moving; more would only load the page.
    if (!shown || share <= shown.share || clock() - toldAt < 150) return
    shown.share = share
    toldAt = clock()
    progress(shown.text.replace(/…$/, `（本步 ${share}%）…`), shown.percent)
  }
  return step
}

// Each channel's filters are steps of their own: over a long song one bus's
// filters run for seconds, and the progress moves at every step.
async function processBuses(buses, kickTimes, tempo, frames, step) {
  const along = step.along
  const duck = duckEnvelope(frames, kickTimes, tempo)
  // The buses are filtered in place where nothing else reads them after.
  const drums = []
  for (const [c, ch] of buses.drums.entries()) {
    drums.push(highPass(ch, MIX_RATE, 35, along, ch))
    await step(
      `drums filter ${c + 1}`,
      c === 0 ? '分频、侧链与压缩：鼓组 2/2…' : '分频、侧链与压缩：鼓组压缩…',
      83,
    )
  }
  compress(drums[0], drums[1], 0.35, 2.4, 1.12, along)
  await step('drums compressor', '分频、侧链与压缩：贝斯 1/4…', 84)
  const bass = []
  for (const [c, ch] of buses.bass.entries()) {
    const low = highPass(ch, MIX_RATE, 40, share(along, 0, 0.5))
    lowPass(low, MIX_RATE, 280, share(along, 0.5, 1), low)
    await step(`bass low ${c + 1}`, `分频、侧链与压缩：贝斯 ${2 * c + 2}/4…`, 85)
    const body = lowPass(ch, MIX_RATE, 2200, share(along, 0, 0.4), ch)
    highPass(body, MIX_RATE, 90, share(along, 0.4, 0.8), body)
    inPieces(low.length, share(along, 0.8, 1), (from, to) => {
      for (let i = from; i < to; i++) low[i] = 0.85 * low[i] + 1.15 * body[i]
    })
    bass.push(low)
    await step(
      `bass body ${c + 1}`,
      c === 0 ? '分频、侧链与压缩：贝斯 3/4…' : '分频、侧链与压缩：贝斯侧链…',
      85,
    )
  }
  applyDuck(bass[0], bass[1], duck, 0.22, share(along, 0, 0.4))
  compress(bass[0], bass[1], 0.34, 2.2, 1.28, share(along, 0.4, 1))
  await step('bass compressor', '分频、侧链与压缩：旋律…', 86)
  const melody = []
  for (const [c, ch] of buses.melody.entries()) {
    melody.push(highPass(ch, MIX_RATE, 170, along, ch))
    await step(
      `melody filter ${c + 1}`,
      c === 0 ? '分频、侧链与压缩：旋律 2/2…' : '分频、侧链与压缩：旋律侧链…',
      86,
    )
  }
  applyDuck(melody[0], melody[1], duck, 0.42, share(along, 0, 0.4))
  compress(melody[0], melody[1], 0.3, 2.1, 1.14, share(along, 0.4, 1))
  await step('melody compressor', '分频、侧链与压缩：效果…', 87)
  const fx = buses.fx.map((ch, c) => highPass(ch, MIX_RATE, 250, share(along, c * 0.5, (c + 1) * 0.5), ch))
  await step('fx bus', '母带混合…', 88)
  return { drums, bass, melody, fx }
}

// The rest of the mix from its sources (renderSources, whole or joined):
// the synth's delay and reverb, the bus chains, the master and the WAVs.
// `phase(name, ms)` hears how long each step took (the benchmarks read it).
export async function finishMix(
  { events, bpm },
  { durationSec, frames },
  sources,
  progress = () => {},
  phase = () => {},
) {
  const { buses, synth } = sources
  const tempo = Math.max(60, Number(bpm) || 128)
  const step = stepper(progress, phase)
  const along = step.along
  await step('sources', synth ? '演奏声部延迟…' : '分频、侧链与压缩：鼓组…', synth ? 76 : 82)
  if (synth) {
    applyPingPong(synth[0], synth[1], tempo, 0.12, along)
    await step('ping-pong', '演奏声部混响…', 78)
    applyReverb(synth[0], synth[1], 0.18, share(along, 0, 0.9))
    for (let c = 0; c < 2; c++)
      inPieces(frames, share(along, 0.9 + c * 0.05, 0.95 + c * 0.05), (from, to) => {
        for (let i = from; i < to; i++) buses.melody[c][i] += synth[c][i]
      })
    await step('reverb', '分频、侧链与压缩：鼓组…', 82)
  }

  const kicks = events.filter((e) => e.role === 'kick').map((e) => e.time)
  const done = await processBuses(buses, kicks, tempo, frames, step)
  // Each channel made as it is summed, so the first one's share shows
  // before the second's fresh memory is touched.
  const master = []
  for (let c = 0; c < 2; c++) {
    master.push(new Float32Array(frames))
    inPieces(frames, share(along, c * 0.5, (c + 1) * 0.5), (from, to) => {
      for (let i = from; i < to; i++)
        master[c][i] =
          done.drums[c][i] * 0.92 + done.bass[c][i] * 1.18 + done.melody[c][i] + done.fx[c][i] * 0.3
    })
  }
  await step('master sum', '母带压缩…', 89)
  compress(master[0], master[1], 0.42, 2.1, 1.08, along)
  await step('master compressor', '母带限幅…', 90)
  softClip(master[0], master[1], 1.08, along)
  await step('master limiter', '母带电平…', 91)
  normalizePeak(master[0], master[1], 0.91, along)
  await step('master level', '编码 WAV：master…', 92)

  const masterWav = encodeWav(master[0], master[1], MIX_RATE, along)
  const stems = {}
  for (const [k, b] of BUSES.entries()) {
    await step(k === 0 ? 'master WAV' : `${BUSES[k - 1]} WAV`, `编码 WAV：${b}…`, 94 + k)
    normalizePeak(done[b][0], done[b][1], 0.88, share(along, 0, 0.4))
    stems[b] = encodeWav(done[b][0], done[b][1], MIX_RATE, share(along, 0.4, 1))
  }
  await step(`${BUSES.at(-1)} WAV`)
  return { durationSec, sampleRate: MIX_RATE, masterWav, stems, eventCount: events.length }
}

// The whole mix on one thread. events: the events whose samples decoded;
// decoded: path → plainAudio.
export async function renderSignal(request, progress = () => {}, phase = () => {}) {
  const length = mixLength(request)
  progress('叠轨与演奏声部…', 55)
  await turn()
  const sources = await renderSources(request, length.frames, 0, length.frames, turn)
  return finishMix(request, length, sources, progress, phase)
}

// The WAVs' bytes, handed over rather than copied.
const wavBuffers = (result) => [
  ...new Set([result.masterWav, ...BUSES.map((b) => result.stems[b])].map((w) => w.buffer)),
]
// The buffers of sources (a window or the whole), to hand over.
export const buffersOf = ({ buses, synth }) =>
  [...BUSES.map((b) => buses[b]), ...(synth ? [synth] : [])].flatMap(([l, r]) => [l.buffer, r.buffer])

// One message of a mix worker, answered through `post`:
// - `{ type: 'sources', request, frames, from, to }`: that window of the
//   sources (renderSources), answered as `{ type: 'sources', buses, synth }`
//   after `{ type: 'progress', fraction }` as it goes;
// - `{ type: 'finish', request, durationSec, frames, windows }`: the mix from
//   the windows in order (joinSources, finishMix);
// - a whole request (events, decoded, midi, bpm): the mix on this thread.
// The finished mix is answered as `{ type: 'done', result }` (the WAVs'
// bytes handed over) after progress and phases as it goes; a failure as
// `{ type: 'error', message }`.
// - `{ type: 'prepare', frames, synth }`: buffers for the join made ahead,
//   answered as `{ type: 'prepared' }`;
let prepared = null
export async function handleMixRequest(msg, post) {
  const progress = (message, percent) => post({ type: 'progress', message, percent })
  const phase = (name, ms) => post({ type: 'phase', name, ms })
  try {
    if (msg.type === 'prepare') {
      prepared = sourceBuffers(msg.frames, msg.synth, (made, of) => post({ type: 'progress', made, of }))
      post({ type: 'prepared' })
      return
    }
    if (msg.type === 'sources') {
      const request = { ...msg.request, decoded: new Map(msg.request.decoded) }
      // The first batch is told at once (the window has started), then a
      // few reports a second are enough to show it moving.
      let told = -Infinity
      const sources = await renderSources(request, msg.frames, msg.from, msg.to, (fraction) => {
        if (clock() - told < 150) return
        told = clock()
        post({ type: 'progress', fraction })
      })
      post({ type: 'sources', ...sources }, buffersOf(sources))
      return
    }
    let result
    if (msg.type === 'finish') {
      const length = { durationSec: msg.durationSec, frames: msg.frames }
      const joinStart = clock()
      const into = prepared?.buses.drums[0].length === msg.frames ? prepared : null
      prepared = null
      const sources = joinSources(msg.windows, msg.frames, into)
      // The windows are copied: let them go before the finishing makes its own buffers.
      msg.windows = null
      phase('mix: join windows', clock() - joinStart)
      result = await finishMix(msg.request, length, sources, progress, phase)
    } else {
      result = await renderSignal({ ...msg, decoded: new Map(msg.decoded) }, progress, phase)
    }
    post({ type: 'done', result }, wavBuffers(result))
  } catch (e) {
    post({ type: 'error', message: String(e?.message ?? e) })
  }
}
