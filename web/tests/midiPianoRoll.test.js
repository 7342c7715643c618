import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import MidiPianoRoll from '../src/audio/MidiPianoRoll.vue'
import {
  beatList,
  canvasSize,
  displayNotes,
  fitPxPerBeat,
  lengthSec,
  noteAt,
  noteRect,
  pitchRange,
} from '../src/audio/pianoRollGeometry.js'
import { flush } from './support/fakeShell.js'

const n = (pitch, start, end, velocity = 90) => ({ pitch, start, end, velocity })

describe('roll geometry', () => {
  it('shows notes normalised and drops those without a pitch', () => {
    expect(displayNotes([n(60.4, NaN, -1), n(0, 0, 1), n(200, 1, 2)])).toEqual([n(60, 0, 0.08), n(127, 1, 2)])
  })
  it('is at least four bars long and spans the notes and the song', () => {
    expect(lengthSec([], 0.5, null)).toBe(8)
    expect(lengthSec([n(60, 0, 9)], 0.5, 3)).toBe(9)
    expect(lengthSec([], 0.5, 30)).toBe(30)
  })
  it('uses the song beats unless the grid was fixed, else regular beats', () => {
    expect(beatList([2, 0, 1, 3, -1], false, 4, 1)).toEqual([0, 1, 2, 3])
    expect(beatList([0, 1, 2, 3], true, 2, 0.5)).toEqual([0, 0.5, 1, 1.5, 2, 2.5])
    expect(beatList([0, 1], false, 1, 0.5)).toEqual([0, 0.5, 1, 1.5])
  })
  it('sizes rows around the notes, and the canvas to the song', () => {
    expect(pitchRange([])).toEqual({ low: 36, high: 84 })
    const range = pitchRange([n(60, 0, 1), n(64, 0, 1)])
    expect(range).toEqual({ low: 57, high: 67 })
    expect(canvasSize({ playhead: 0, length: 8, beat: 0.5, pxPerBeat: 40, range })).toEqual({
      width: 688,
      height: 244,
    })
    expect(noteRect(n(64, 1, 1.5), range, 0.5, 40)).toEqual({ x: 80, y: 85, w: 40, h: 18 })
    expect(noteAt([n(64, 1, 1.5)], 90, 90, range, 0.5, 40)).toBe(0)
    expect(noteAt([n(64, 1, 1.5)], 10, 90, range, 0.5, 40)).toBe(-1)
    expect(fitPxPerBeat(1024, 8, 0.5)).toBe(62.5)
    expect(fitPxPerBeat(100, 600, 0.5)).toBe(12)
  })
})

describe('MidiPianoRoll', () => {
  let wrapper
  afterEach(() => wrapper?.unmount())
  const SCORE = () => ({
    state: 'complete',
    bpm: 120,
    instruments: [
      { name: 'Lead', notes: [n(60, 0, 1, 50), n(64, 0.2, 0.9, 100), n(65, 2, 2.5)] },
      { name: 'Chords', notes: [n(48, 0, 2, 60), n(60, 0, 2, 100), n(64, 0, 2)] },
    ],
  })
  async function show(props = {}) {
    wrapper = mount(MidiPianoRoll, { props: { score: SCORE(), ...props }, attachTo: document.body })
    await flush()
    return wrapper
  }
  const lastScore = (w) => w.emitted('update:score').at(-1)[0]
  const status = (w) => w.find('[data-testid="roll-status"]').text()

  it('removes overlaps as a melody on a lead track and as harmony on a chord track', async () => {
    const w = await show()
    await w.find('[data-testid="roll-overlaps"]').trigger('click')
    expect(lastScore(w).instruments[0].notes.map((x) => x.pitch)).toEqual([64, 65])
    expect(status(w)).toContain('已自动检测并去掉 1 个叠音（3 → 2）')
    await w.setProps({ score: SCORE() })
    await w.findAll('[data-testid="roll-track"]')[1].trigger('click')
    await w.find('[data-testid="roll-overlaps"]').trigger('click')
    expect(lastScore(w).instruments[1].notes.map((x) => x.pitch)).toEqual([60, 64])
  })

  it('snaps every track to the tempo grid and sets the tempo', async () => {
    const w = await show()
    await w.find('[data-testid="roll-bpm"]').setValue(100)
    await w.find('[data-testid="roll-fix-grid"]').trigger('click')
    const s = lastScore(w)
    expect(s.bpm).toBe(100)
    expect(s.instruments[0].notes[1].start).toBeCloseTo(0.15, 6)
    expect(s.instruments[1].notes[0].end).toBeCloseTo(1.95, 6)
    expect(status(w)).toContain('已贴到 100 BPM 格子，时间和音频一致')
  })

  it('aligns to the song beats when four or more are given, else to the tempo grid', async () => {
    const w = await show({ beats: [0, 0.5, 1, 1.5, 2] })
    await w.find('[data-testid="roll-align"]').trigger('click')
    expect(status(w)).toContain('已按混音拍点对齐（跟随每一拍）')
    await w.setProps({ beats: null })
    await w.find('[data-testid="roll-align"]').trigger('click')
    expect(status(w)).toContain('已按当前 BPM 格子矫正')
  })

  it('clamps a typed tempo into 60 to 220', async () => {
    const w = await show()
    const field = w.find('[data-testid="roll-bpm"]')
    for (const [typed, kept] of [
      [500, 220],
      [12, 60],
      [133.6, 134],
    ]) {
      await field.setValue(typed)
      await field.trigger('change')
      expect(lastScore(w).bpm).toBe(kept)
    }
  })

  it('selects all with Ctrl+A and deletes the selection with Delete', async () => {
    const w = await show()
    await w.find('[data-testid="piano-roll"]').trigger('mouseenter')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true }))
    await flush()
    expect(w.find('[data-testid="roll-delete"]').text()).toBe('删除选中 (3)')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete' }))
    await flush()
    expect(lastScore(w).instruments[0].notes).toEqual([])
    expect(lastScore(w).instruments[1].notes).toHaveLength(3)
  })

  it('hands zoom to the parent when the parent owns the time scale', async () => {
    const w = await show({ pxPerSec: 100 })
    await w.find('[data-testid="roll-zoom-in"]').trigger('click')
    expect(w.emitted('zoom')).toEqual([[1.18]])
  })

  it('follows the active track name and stays on a track that exists', async () => {
    const w = await show({ activeTrackName: 'Chords' })
    expect(w.vm.trackIndex).toBe(1)
    await w.setProps({
      score: { ...SCORE(), instruments: SCORE().instruments.slice(0, 1) },
      activeTrackName: null,
    })
    await flush()
    expect(w.vm.trackIndex).toBe(0)
    expect(w.findAll('[data-testid="roll-track"]').map((b) => b.text())).toEqual(['Lead · 3'])
  })
})
