// The mix itself, from decoded samples to WAV bytes: sample events on four
// stereo buses, the MIDI parts played by the synth voices, bus filtering,
// kick ducking and compression, then the master and one WAV per bus. Plain
// arrays in and out, so that it runs in the mix worker (mixWorker.js) or,
// where no worker can start, on the page's own thread.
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
const turn = () => new Promise((resolve) => setTimeout(resolve, 0))

function placeEvent(bus, e, audio) {
  const rate = Math.min(2, Math.max(0.5, Number(e.playbackRate) || 1))
  const ratio = ((Number(audio.sampleRate) || MIX_RATE) / MIX_RATE) * rate
  const duration = Number(e.duration) || 0.2
  const start = Math.round(e.time * MIX_RATE)
  const offset = Math.round(((Number(e.sourceOffset) || 0) * MIX_RATE) / Math.max(0.25, rate))
  const length = Math.max(32, Math.round(duration * MIX_RATE))
  const leftSource = resampleLinear(audio.channels[0], ratio)
  const rightSource = audio.channels.length > 1 ? resampleLinear(audio.channels[1], ratio) : leftSource
  mixInto(bus[0], leftSource, start, e.volume, length, offset)
  mixInto(bus[1], rightSource, start, e.volume, length, offset)
}

async function processBuses(buses, kickTimes, tempo, frames) {
  const duck = duckEnvelope(frames, kickTimes, tempo)
  const drums = buses.drums.map((ch) => highPass(ch, MIX_RATE, 35))
  compress(drums[0], drums[1], 0.35, 2.4, 1.12)
  await turn()
  const bass = buses.bass.map((ch) => {
    const low = lowPass(highPass(ch, MIX_RATE, 40), MIX_RATE, 280)
    const body = highPass(lowPass(ch, MIX_RATE, 2200), MIX_RATE, 90)
    for (let i = 0; i < low.length; i++) low[i] = 0.85 * low[i] + 1.15 * body[i]
    return low
  })
  applyDuck(bass[0], bass[1], duck, 0.22)
  compress(bass[0], bass[1], 0.34, 2.2, 1.28)
  await turn()
  const melody = buses.melody.map((ch) => highPass(ch, MIX_RATE, 170))
  applyDuck(melody[0], melody[1], duck, 0.42)
  compress(melody[0], melody[1], 0.3, 2.1, 1.14)
  await turn()
  const fx = buses.fx.map((ch) => highPass(ch, MIX_RATE, 250))
  return { drums, bass, melody, fx }
}

// events: the events whose samples decoded; decoded: path → plainAudio.
export async function renderSignal({ events, decoded, midi, bpm }, progress = () => {}) {
  const midiPresent = hasMidiNotes(midi)
  const durationSec = renderedLength(events, midiPresent ? midi : null)
  const frames = Math.max(1, Math.ceil(durationSec * MIX_RATE))
  const buses = Object.fromEntries(BUSES.map((b) => [b, pair(frames)]))

  progress('叠轨渲染…', 55)
  for (let k = 0; k < events.length; k++) {
    const e = events[k]
    placeEvent(buses[BUSES.includes(e.stem) ? e.stem : 'fx'], e, decoded.get(e.path))
    if (k % 80 === 0) {
      progress(`叠轨 ${k + 1}/${events.length}`, 55 + Math.round((k / events.length) * 30))
      await turn()
    }
  }

  const tempo = Math.max(60, Number(bpm) || 128)
  if (midiPresent) {
    progress('SuperSaw / Sub 演奏声部…', 74)
    const synth = pair(frames)
    for (const inst of midi.instruments) {
      await turn()
      const voice = voiceOf(inst.name)
      if (voice === 'bass') renderVoice(inst.notes, voice, buses.bass[0], buses.bass[1])
      else renderVoice(inst.notes, voice, synth[0], synth[1])
    }
    await turn()
    applyPingPong(synth[0], synth[1], tempo, 0.12)
    await turn()
    applyReverb(synth[0], synth[1], 0.18)
    for (let c = 0; c < 2; c++) for (let i = 0; i < frames; i++) buses.melody[c][i] += synth[c][i]
  }

  progress('分频、侧链与压缩…', 82)
  await turn()
  const kicks = events.filter((e) => e.role === 'kick').map((e) => e.time)
  const done = await processBuses(buses, kicks, tempo, frames)
  const master = pair(frames)
  for (let c = 0; c < 2; c++) {
    for (let i = 0; i < frames; i++)
      master[c][i] =
        done.drums[c][i] * 0.92 + done.bass[c][i] * 1.18 + done.melody[c][i] + done.fx[c][i] * 0.3
  }
  await turn()
  compress(master[0], master[1], 0.42, 2.1, 1.08)
  softClip(master[0], master[1], 1.08)
  normalizePeak(master[0], master[1], 0.91)

  progress('编码 WAV…', 92)
  await turn()
  const masterWav = encodeWav(master[0], master[1])
  const stems = {}
  for (const b of BUSES) {
    await turn()
    normalizePeak(done[b][0], done[b][1], 0.88)
    stems[b] = encodeWav(done[b][0], done[b][1])
  }
  return { durationSec, sampleRate: MIX_RATE, masterWav, stems, eventCount: events.length }
}

// One request of the mix worker: answers progress as it goes, then the WAVs
// (their bytes handed over, not copied) or the failure's text.
export async function handleMixRequest(msg, post) {
  try {
    const result = await renderSignal(
      { events: msg.events, decoded: new Map(msg.decoded), midi: msg.midi, bpm: msg.bpm },
      (message, percent) => post({ type: 'progress', message, percent }),
    )
    const wavs = [result.masterWav, ...BUSES.map((b) => result.stems[b])]
    post({ type: 'done', result }, [...new Set(wavs.map((w) => w.buffer))])
  } catch (e) {
    post({ type: 'error', message: String(e?.message ?? e) })
  }
}
