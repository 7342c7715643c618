// Turns a plan into audio in the page: sample events on four stereo
// buses, the MIDI parts played by the synth voices, bus filtering, kick
// ducking and compression, then the master and one WAV per bus.
import { localFileUrl } from '../../../native/korval.js'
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

export async function decodeSample(path, context) {
  const res = await fetch(localFileUrl(path))
  if (!res.ok) throw new Error(`读取采样失败 (${res.status}): ${path}`)
  return context.decodeAudioData(await res.arrayBuffer())
}

function openContext() {
  const C = globalThis.AudioContext ?? globalThis.webkitAudioContext
  if (!C) throw new Error('当前环境无法解码音频')
  const ctx = new C({ sampleRate: MIX_RATE })
  if (ctx.state === 'suspended') ctx.resume?.()?.catch?.(() => {})
  return ctx
}

function filesOf(events, kits) {
  const files = []
  for (const e of events) if (e.path && !files.includes(e.path)) files.push(e.path)
  for (const k of ['lead', 'stab', 'pad', 'pluck', 'bass']) {
    const p = kits?.[k]?.absPath
    if (p && !files.includes(p)) files.push(p)
  }
  return files
}

// `decode` stands for the web view's decoder where no audio context exists.
async function decodeAll(files, progress, decode) {
  const decoded = new Map()
  const ctx = decode ? null : openContext()
  try {
    for (let k = 0; k < files.length; k++) {
      progress(`解码采样 ${k + 1}/${files.length}`, 8 + Math.round((k / files.length) * 40))
      try {
        decoded.set(files[k], decode ? await decode(files[k]) : await decodeSample(files[k], ctx))
      } catch {
        // An unreadable sample leaves its events out; the rest still plays.
      }
    }
  } finally {
    ctx?.close?.()
  }
  return decoded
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
// A long mix takes seconds on the page's one thread: between steps the page
// gets a turn to paint the progress and answer the user.
const pageTurn = () => new Promise((resolve) => setTimeout(resolve, 0))

function placeEvent(bus, e, audio) {
  const rate = Math.min(2, Math.max(0.5, Number(e.playbackRate) || 1))
  const ratio = ((Number(audio.sampleRate) || MIX_RATE) / MIX_RATE) * rate
  const duration = Number(e.duration) || 0.2
  const start = Math.round(e.time * MIX_RATE)
  const offset = Math.round(((Number(e.sourceOffset) || 0) * MIX_RATE) / Math.max(0.25, rate))
  const length = Math.max(32, Math.round(duration * MIX_RATE))
  const leftSource = resampleLinear(audio.getChannelData(0), ratio)
  const rightSource =
    (audio.numberOfChannels ?? 1) > 1 ? resampleLinear(audio.getChannelData(1), ratio) : leftSource
  mixInto(bus[0], leftSource, start, e.volume, length, offset)
  mixInto(bus[1], rightSource, start, e.volume, length, offset)
}

async function processBuses(buses, kickTimes, tempo, frames) {
  const duck = duckEnvelope(frames, kickTimes, tempo)
  const drums = buses.drums.map((ch) => highPass(ch, MIX_RATE, 35))
  compress(drums[0], drums[1], 0.35, 2.4, 1.12)
  await pageTurn()
  const bass = buses.bass.map((ch) => {
    const low = lowPass(highPass(ch, MIX_RATE, 40), MIX_RATE, 280)
    const body = highPass(lowPass(ch, MIX_RATE, 2200), MIX_RATE, 90)
    for (let i = 0; i < low.length; i++) low[i] = 0.85 * low[i] + 1.15 * body[i]
    return low
  })
  applyDuck(bass[0], bass[1], duck, 0.22)
  compress(bass[0], bass[1], 0.34, 2.2, 1.28)
  await pageTurn()
  const melody = buses.melody.map((ch) => highPass(ch, MIX_RATE, 170))
  applyDuck(melody[0], melody[1], duck, 0.42)
  compress(melody[0], melody[1], 0.3, 2.1, 1.14)
  await pageTurn()
  const fx = buses.fx.map((ch) => highPass(ch, MIX_RATE, 250))
  return { drums, bass, melody, fx }
}

export async function renderMix(events, progress = () => {}, options = {}) {
  const list = events ?? []
  const midi = options.midi
  const midiPresent = (midi?.instruments ?? []).some((i) => (i.notes ?? []).length > 0)
  if (list.length === 0 && !midiPresent)
    throw new Error('没有可渲染的事件，请检查音色库是否含 kick/hat 等 one-shot')

  const files = filesOf(list, options.kits)
  const decoded = await decodeAll(files, progress, options.decode)
  const kept = list.filter((e) => decoded.has(e.path))
  if (kept.length === 0 && !midiPresent) throw new Error('采样文件无法解码，请确认音色库路径可被客户端读取')

  const durationSec = renderedLength(kept, midiPresent ? midi : null)
  const frames = Math.max(1, Math.ceil(durationSec * MIX_RATE))
  const buses = Object.fromEntries(BUSES.map((b) => [b, pair(frames)]))

  progress('叠轨渲染…', 55)
  for (let k = 0; k < kept.length; k++) {
    const e = kept[k]
    placeEvent(buses[BUSES.includes(e.stem) ? e.stem : 'fx'], e, decoded.get(e.path))
    if (k % 80 === 0) {
      progress(`叠轨 ${k + 1}/${kept.length}`, 55 + Math.round((k / kept.length) * 30))
      await pageTurn()
    }
  }

  const tempo = Math.max(60, Number(options.bpm) || 128)
  if (midiPresent) {
    progress('SuperSaw / Sub 演奏声部…', 74)
    const synth = pair(frames)
    for (const inst of midi.instruments) {
      await pageTurn()
      const voice = voiceOf(inst.name)
      if (voice === 'bass') renderVoice(inst.notes, voice, buses.bass[0], buses.bass[1])
      else renderVoice(inst.notes, voice, synth[0], synth[1])
    }
    await pageTurn()
    applyPingPong(synth[0], synth[1], tempo, 0.12)
    await pageTurn()
    applyReverb(synth[0], synth[1], 0.18)
    for (let c = 0; c < 2; c++) for (let i = 0; i < frames; i++) buses.melody[c][i] += synth[c][i]
  }

  progress('分频、侧链与压缩…', 82)
  await pageTurn()
  const kicks = kept.filter((e) => e.role === 'kick').map((e) => e.time)
  const done = await processBuses(buses, kicks, tempo, frames)
  const master = pair(frames)
  for (let c = 0; c < 2; c++) {
    for (let i = 0; i < frames; i++)
      master[c][i] =
        done.drums[c][i] * 0.92 + done.bass[c][i] * 1.18 + done.melody[c][i] + done.fx[c][i] * 0.3
  }
  await pageTurn()
  compress(master[0], master[1], 0.42, 2.1, 1.08)
  softClip(master[0], master[1], 1.08)
  normalizePeak(master[0], master[1], 0.91)

  progress('编码 WAV…', 92)
  await pageTurn()
  const masterWav = encodeWav(master[0], master[1])
  const stems = {}
  for (const b of BUSES) {
    await pageTurn()
    normalizePeak(done[b][0], done[b][1], 0.88)
    stems[b] = encodeWav(done[b][0], done[b][1])
  }
  progress('完成', 100)
  return {
    durationSec,
    sampleRate: MIX_RATE,
    masterWav,
    stems,
    usedFiles: decoded.size,
    eventCount: kept.length,
  }
}
