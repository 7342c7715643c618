import { describe, expect, it } from 'vitest'
import { midiFileName } from '../src/audio/midiFile.js'
import {
  cleanGeneratedNotes,
  defaultSelection,
  exportName,
  folderOf,
  importInputStem,
  joinPath,
  kindForStem,
  roleFromLabel,
  stemsFromFiles,
  stemsFromRun,
  withTrack,
} from '../src/pages/stems/stemRules.js'

describe('roles and kinds', () => {
  it.each([
    ['Lead Vocals', 'vocals'],
    ['主唱', 'vocals'],
    ['Kick loop', 'drums'],
    ['鼓点', 'drums'],
    ['Sub Bass', 'bass'],
    ['Acoustic Guitar', 'guitar'],
    ['Keys', 'piano'],
    ['song_no_vocals', 'other'],
    ['NoVocal mix', 'other'],
    ['instrumental', 'other'],
    ['伴奏', 'other'],
    ['Strings', null],
  ])('a file named %s has role %s', (label, role) => expect(roleFromLabel(label)).toBe(role))

  it.each([
    [{ role: 'vocals', label: 'x' }, 'vocal'],
    [{ role: 'drums', label: 'x' }, null],
    [{ role: 'guitar', label: 'x' }, 'lead'],
    [{ role: 'piano', label: 'x' }, 'chords'],
    [{ role: null, label: '军鼓' }, null],
    [{ role: null, label: '和弦 Pad' }, 'chords'],
    [{ role: null, label: '合唱' }, 'vocal'],
    [{ role: 'strings', label: 'Strings' }, 'lead'],
  ])('%j is transcribed as %s', (stem, kind) => expect(kindForStem(stem)).toBe(kind))
})

describe('stems from a run and from files', () => {
  it('labels separated stems by role and keeps unknown names', () => {
    expect(
      stemsFromRun([
        { name: 'bass', path: '/o/bass.wav' },
        { name: 'synth', path: '/o/s.wav' },
      ]),
    ).toEqual([
      { id: 'd-bass-/o/bass.wav', path: '/o/bass.wav', label: '贝斯', role: 'bass' },
      { id: 'd-synth-/o/s.wav', path: '/o/s.wav', label: 'synth', role: 'synth' },
    ])
  })
  it('names imported files by their name, or by position when it has none', () => {
    const stems = stemsFromFiles(['C:\\st\\Bass.take2.wav', '/st/.wav'])
    expect(stems.map((s) => [s.id, s.label, s.role])).toEqual([
      ['i0-Bass.take2-20', 'Bass.take2', 'bass'],
      ['i1-.wav-8', '.wav', null],
    ])
  })
  // stems, default selection, import input
  const CHOICES = [
    [['vocals', 'bass', 'drums'], 'vocals', 'bass'],
    [['drums', 'other'], 'other', 'other'],
    [['drums'], 'drums', 'drums'],
  ]
  it.each(CHOICES)('from %j selects %s and takes %s as input', (roles, selected, input) => {
    const stems = roles.map((r) => ({ id: r, role: r, label: r, path: `/${r}` }))
    expect(defaultSelection(stems)).toBe(selected)
    expect(importInputStem(stems).id).toBe(input)
  })
  it('has nothing to select among no stems', () => expect(defaultSelection([])).toBeNull())
})

describe('paths, names and the score', () => {
  it.each([
    ['/a/b/c.wav', '/a/b'],
    ['C:\\x\\y.wav', 'C:\\x'],
    ['plain.wav', 'plain.wav'],
  ])('the folder of %s is %s', (p, f) => expect(folderOf(p)).toBe(f))
  it.each([
    ['/out/', 'a.mid', '/out/a.mid'],
    ['C:\\out\\', 'a.mid', 'C:\\out\\a.mid'],
  ])('%s joined with %s is %s', (d, n, p) => expect(joinPath(d, n)).toBe(p))
  it('adds the track count to the export name when there is more than one track', () => {
    expect(exportName('song.wav', 3, midiFileName)).toBe('song.wav-stems-3t.mid')
    expect(exportName('', 1, midiFileName)).toBe('stem-stems.mid')
  })
  it('replaces a track of the same name and appends others', () => {
    const one = withTrack(null, { name: 'A', notes: [1] })
    expect(one).toEqual({ state: 'complete', instruments: [{ name: 'A', notes: [1] }] })
    const two = withTrack({ ...one, bpm: 90 }, { name: 'B', notes: [] })
    expect(withTrack(two, { name: 'A', notes: [2] }).instruments).toEqual([
      { name: 'A', notes: [2] },
      { name: 'B', notes: [] },
    ])
  })
  it('keeps generated notes at A0 and above with a length', () => {
    expect(
      cleanGeneratedNotes([
        { pitch: 20.6, start: 0, end: 1 },
        { pitch: 20.4, start: 0, end: 1 },
        { pitch: 60, start: 1, end: 0.5, velocity: 3 },
        { pitch: NaN, start: 0, end: 1 },
      ]),
    ).toEqual([
      { pitch: 21, start: 0, end: 1, velocity: 80 },
      { pitch: 60, start: 1, end: 1.08, velocity: 3 },
    ])
  })
})
