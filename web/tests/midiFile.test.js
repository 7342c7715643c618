import { describe, expect, it } from 'vitest'
import fc from 'fast-check'
import { parseMidi } from 'midi-file'
import { Midi } from '@tonejs/midi'
import { estimateBpm, midiFileName, writeMidiFile } from '../src/audio/midiFile.js'

// Reads our bytes with an independent parser: absolute ticks per event.
function read(bytes) {
  const parsed = parseMidi(bytes)
  return {
    header: parsed.header,
    tracks: parsed.tracks.map((events) => {
      let tick = 0
      return events.map((e) => ({ ...e, tick: (tick += e.deltaTime) }))
    }),
  }
}
const noteEvents = (track) => track.filter((e) => e.type === 'noteOn' || e.type === 'noteOff')
const trackName = (track) => track.find((e) => e.type === 'trackName')?.text

describe('writeMidiFile', () => {
  it('writes format 1 at 480 ticks with a tempo track, and an "Empty" track for an empty score', () => {
    const { header, tracks } = read(writeMidiFile({ instruments: [] }, { bpm: 100 }))
    expect(header).toMatchObject({ format: 1, numTracks: 2, ticksPerBeat: 480 })
    expect(trackName(tracks[0])).toBe('Tempo')
    expect(tracks[0].find((e) => e.type === 'setTempo').microsecondsPerBeat).toBe(600000)
    expect(trackName(tracks[1])).toBe('Empty')
    expect(tracks[1].at(-1).type).toBe('endOfTrack')
  })

  // name, position among the tracks, expected channel
  const CHANNELS = [
    ['Kick loop', 0, 9],
    ['Lead', 0, 0],
    ['Pad', 8, 8],
    ['Strings', 9, 10],
    ['Brass', 14, 15],
    ['Organ', 15, 0],
    ['Hi-HAT', 3, 9],
  ]
  it.each(CHANNELS)('puts %s at position %i on channel %i', (name, index, channel) => {
    const instruments = Array.from({ length: index + 1 }, (_, i) => ({
      name: i === index ? name : `T${i}`,
      notes: [{ pitch: 60, start: 0, end: 0.5, velocity: 90 }],
    }))
    const { tracks } = read(writeMidiFile({ instruments }, { bpm: 120 }))
    const track = tracks[index + 1]
    expect(trackName(track)).toBe(name)
    expect(noteEvents(track).map((e) => e.channel)).toEqual([channel, channel])
  })

  it('writes a note-off before a later note-on at the same tick, and times by the tempo', () => {
    const score = {
      instruments: [
        {
          name: 'Bass',
          notes: [
            { pitch: 40, start: 0, end: 0.5, velocity: 100 },
            { pitch: 43, start: 0.5, end: 1, velocity: 100 },
          ],
        },
      ],
    }
    const events = noteEvents(read(writeMidiFile(score, { bpm: 120 })).tracks[1])
    expect(events.map((e) => [e.type, e.noteNumber, e.tick])).toEqual([
      ['noteOn', 40, 0],
      ['noteOff', 40, 480],
      ['noteOn', 43, 480],
      ['noteOff', 43, 960],
    ])
    expect(events[1].velocity).toBe(64)
    // The second reader (which folds the tempo track away) sees the same notes in seconds.
    const tone = new Midi(writeMidiFile(score, { bpm: 120 }))
    expect(tone.header.tempos[0].bpm).toBe(120)
    expect(tone.tracks[0].notes.map((n) => [n.midi, n.time, n.duration])).toEqual([
      [40, 0, 0.5],
      [43, 0.5, 0.5],
    ])
  })

  // velocity given, velocity written
  const VELOCITIES = [
    [undefined, 80],
    ['x', 80],
    [0, 1],
    [-5, 1],
    [0.5, 64],
    [1, 127],
    [1.4, 1],
    [100.4, 100],
    [300, 127],
  ]
  it.each(VELOCITIES)('writes velocity %s as %i', (velocity, expected) => {
    const score = { instruments: [{ name: 'Keys', notes: [{ pitch: 64, start: 0, end: 1, velocity }] }] }
    const [on] = noteEvents(read(writeMidiFile(score, { bpm: 120 })).tracks[1])
    expect(on.velocity).toBe(expected)
  })

  it('rounds and clamps pitches, skips unusable notes and clamps negative times to 0', () => {
    const notes = [
      { pitch: 200, start: 0, end: 1 },
      { pitch: -3, start: 0, end: 1 },
      { pitch: 'q', start: 0, end: 1 },
      { pitch: 61.6, start: -2, end: 1 },
      { pitch: 70, start: NaN, end: 1 },
      { pitch: 71, start: 0, end: Infinity },
      { pitch: 72, start: 1, end: 1 },
      { pitch: 73, start: 2, end: 1 },
    ]
    const events = noteEvents(
      read(writeMidiFile({ instruments: [{ name: 'Lead', notes }] }, { bpm: 120 })).tracks[1],
    )
    expect(events.filter((e) => e.type === 'noteOn').map((e) => [e.noteNumber, e.tick])).toEqual([
      [127, 0],
      [0, 0],
      [60, 0],
      [62, 0],
    ])
  })

  it('snaps to the grid and gives each note at least its minimum length', () => {
    const score = {
      instruments: [
        { name: 'Lead', notes: [{ pitch: 60, start: 0.13, end: 0.14 }] },
        { name: 'Snare', notes: [{ pitch: 38, start: 0.5, end: 0.5001 }] },
        { name: 'Raw', notes: [{ pitch: 62, start: 0.1, end: 0.1001 }] },
      ],
    }
    const gridded = read(writeMidiFile(score, { bpm: 120, gridDiv: 4 })).tracks
    // 0.13 s is 124.8 ticks: the 16th grid (120) takes it; minimum round(120 × 0.6) = 72.
    expect(noteEvents(gridded[1]).map((e) => e.tick)).toEqual([120, 192])
    // Drum-named tracks last at least an eighth of a quarter.
    expect(noteEvents(gridded[2]).map((e) => e.tick)).toEqual([480, 540])
    const raw = read(writeMidiFile(score, { bpm: 120 })).tracks
    expect(noteEvents(raw[3]).map((e) => e.tick)).toEqual([96, 97])
  })

  it('writes only the chosen instrument, and names unnamed tracks by their channel', () => {
    const score = {
      instruments: [
        { name: 'A', notes: [] },
        { notes: [{ pitch: 60, start: 0, end: 1 }] },
        { name: 'skipped', notes: 'not a list' },
      ],
    }
    const all = read(writeMidiFile(score, { bpm: 90 }))
    expect(all.header.numTracks).toBe(3)
    expect(trackName(all.tracks[2])).toBe('Instrument 2')
    const one = read(writeMidiFile(score, { bpm: 90, instrumentIndex: 1 }))
    expect(one.header.numTracks).toBe(2)
    expect(trackName(one.tracks[1])).toBe('Instrument 1')
  })

  it('cuts a long name to 120 characters and writes it as UTF-8', () => {
    const name = '贝'.repeat(130)
    const { tracks } = read(writeMidiFile({ instruments: [{ name, notes: [] }] }, { bpm: 120 }))
    const raw = tracks[1].find((e) => e.type === 'trackName').text
    expect(new TextDecoder().decode(Uint8Array.from(raw, (c) => c.charCodeAt(0)))).toBe('贝'.repeat(120))
  })

  it('takes the tempo from the notes when none is given', () => {
    const notes = Array.from({ length: 8 }, (_, i) => ({ pitch: 60, start: i * 0.5, end: i * 0.5 + 0.4 }))
    const { tracks } = read(writeMidiFile({ instruments: [{ name: 'L', notes }] }))
    expect(tracks[0].find((e) => e.type === 'setTempo').microsecondsPerBeat).toBe(500000)
  })
})

describe('estimateBpm', () => {
  const every = (gap, count, from = 0) => Array.from({ length: count }, (_, i) => ({ start: from + i * gap }))
  // notes, expected tempo
  const CASES = [
    ['every 0.5 s', every(0.5, 8), 120],
    ['three notes only', every(0.5, 3), 120],
    ['gaps all too short', every(0.2, 10), 120],
    ['every 0.6 s', every(0.6, 6), 100],
    ['chords (duplicates within 10 ms)', [...every(0.75, 6), ...every(0.75, 6, 0.005)], 80],
    ['negative and NaN starts ignored', [...every(0.5, 5), { start: -1 }, { start: NaN }], 120],
    ['clamped at 300 bpm... not reachable, gaps at 0.3 s', every(0.3, 6), 200],
    ['gaps at 1.2 s', every(1.2, 6), 50],
  ]
  it.each(CASES)('%s', (_, notes, expected) => {
    expect(estimateBpm({ instruments: [{ notes }] })).toBe(expected)
  })
})

describe('midiFileName', () => {
  const CASES = [
    ['', 'suno-midi.mid'],
    [undefined, 'suno-midi.mid'],
    ['Song.MID', 'Song.MID'],
    ['a:b/c', 'a_b_c.mid'],
    ['  many   spaces  here ', 'many spaces here.mid'],
    ['tab\there', 'tab_here.mid'],
    ['ctl\u0001x', 'ctl_x.mid'],
    ['   ', 'suno-midi.mid'],
    ['x:' + 'y'.repeat(98), 'x_' + 'y'.repeat(78) + '.mid'],
  ]
  it.each(CASES)('%j → %s', (name, expected) => {
    expect(midiFileName(name)).toBe(expected)
  })
})

describe('writeMidiFile, then read', () => {
  // Notes placed on the tick grid at the tempo, so each has one exact tick;
  // same-pitch notes of a track never overlap (MIDI cannot tell which note
  // an overlapping note-off ends) but may touch, and come in any order.
  const notesArb = fc
    .array(
      fc.record({
        pitch: fc.integer({ min: 0, max: 127 }),
        tick: fc.integer({ min: 0, max: 480 * 400 }),
        length: fc.integer({ min: 60, max: 480 * 8 }),
        velocity: fc.integer({ min: 2, max: 127 }),
      }),
      { maxLength: 40 },
    )
    .map((notes) => {
      const kept = []
      for (const n of notes)
        if (
          !kept.some((k) => k.pitch === n.pitch && n.tick < k.tick + k.length && k.tick < n.tick + n.length)
        )
          kept.push(n)
      return kept
    })
  // Same-pitch notes end to end, the later one first in the list.
  const touching = fc.integer({ min: 0, max: 127 }).map((pitch) => [
    { pitch, tick: 960, length: 480, velocity: 90 },
    { pitch, tick: 480, length: 480, velocity: 90 },
  ])
  const scoreArb = fc.record({
    bpm: fc.oneof(
      fc.double({ min: 20, max: 400, noNaN: true }),
      fc.double({ min: 0.5, max: 20, noNaN: true }),
    ),
    tracks: fc.array(
      fc.record({
        name: fc.constantFrom('Lead', 'Bass', 'Kick', '钢琴', 'Hi-hat'),
        notes: fc.oneof(notesArb, touching),
      }),
      { maxLength: 6 },
    ),
  })

  // Notes of each track as [pitch, velocity, start s, end s]. The notes
  // written never overlap their own pitch, so neither may the file's: a
  // note-on while its pitch sounds would make the note-off that follows end
  // either note, as each reader chooses.
  function notesRead(bytes) {
    const { tracks } = read(bytes)
    const tempo = tracks[0].find((e) => e.type === 'setTempo').microsecondsPerBeat
    const seconds = (tick) => (tick * tempo) / 480 / 1e6
    const out = tracks.slice(1).map((events) => {
      const open = new Map()
      const notes = []
      for (const e of events) {
        if (e.type === 'noteOn') {
          expect(open.get(e.noteNumber)?.length ?? 0).toBe(0)
          open.set(e.noteNumber, [e])
        }
        if (e.type === 'noteOff') {
          const on = open.get(e.noteNumber)?.shift()
          if (on) notes.push([e.noteNumber, on.velocity, seconds(on.tick), seconds(e.tick)])
        }
      }
      return notes.sort((a, b) => a[2] - b[2] || a[0] - b[0])
    })
    return { tempo, tracks: out }
  }

  function expectRoundTrip({ bpm, tracks }) {
    const secondsPerTick = 60 / bpm / 480
    const score = {
      instruments: tracks.map((t) => ({
        name: t.name,
        notes: t.notes.map((n) => ({
          pitch: n.pitch,
          velocity: n.velocity,
          start: n.tick * secondsPerTick,
          end: (n.tick + n.length) * secondsPerTick,
        })),
      })),
    }
    const got = notesRead(writeMidiFile(score, { bpm }))
    // The tempo is a 24-bit count of microseconds per quarter note.
    expect(got.tempo).toBe(Math.min(0xffffff, Math.round(60e6 / bpm)))
    // Times come back within half a tick and the tempo's rounding.
    const close = (a, b) => Math.abs(a - b) <= (60 / (60e6 / got.tempo) / 480) * 0.51 + b * (0.5 / got.tempo)
    expect(got.tracks.length).toBe(Math.max(1, tracks.length))
    score.instruments.forEach((t, i) => {
      const want = t.notes.map((n) => [n.pitch, n.velocity, n.start, n.end])
      want.sort((a, b) => a[2] - b[2] || a[0] - b[0])
      expect(got.tracks[i].length).toBe(want.length)
      got.tracks[i].forEach((n, k) => {
        expect(n.slice(0, 2)).toEqual(want[k].slice(0, 2))
        expect(close(n[2], want[k][2]) && close(n[3], want[k][3])).toBe(true)
      })
    })
  }

  it('gives the same notes at the same times, and the tempo', () => {
    fc.assert(fc.property(scoreArb, expectRoundTrip), { numRuns: 300 })
  })

  // Inputs the property found.
  const FOUND = [
    ['a tempo under 3.58 BPM, which 24 bits cannot hold', { bpm: 0.5, tracks: [] }],
    [
      'a note listed before the same pitch ending where it starts',
      {
        bpm: 120,
        tracks: [
          {
            name: 'Lead',
            notes: [
              { pitch: 0, tick: 960, length: 480, velocity: 90 },
              { pitch: 0, tick: 480, length: 480, velocity: 90 },
            ],
          },
        ],
      },
    ],
  ]
  it.each(FOUND)('%s', (_, score) => expectRoundTrip(score))
})
