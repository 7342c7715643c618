import { describe, expect, it } from 'vitest'
import { createFootagePreview } from '../src/pages/lyric/footagePreview.js'
import { nextPictureAfter, pictureAt } from '../src/pages/lyric/storyboard.js'

// A video element as far as the preview uses it: where it is aimed, its
// position and its load listeners, fired by the test as the file loads.
class FakeVideo extends EventTarget {
  constructor() {
    super()
    this.aims = []
    this.currentTime = 0
    this.paused = true
    this.readyState = 0
    this.style = {}
  }
  set src(url) {
    this.aims.push(url)
    this.readyState = 0
  }
  removeAttribute(name) {
    if (name === 'src') this.aims.push('')
  }
  load() {
    this.readyState = 0
  }
  get src() {
    return this.aims.at(-1) ?? ''
  }
  loaded() {
    this.readyState = 4
    this.dispatchEvent(new Event('loadeddata'))
  }
  play() {
    this.paused = false
    return Promise.resolve()
  }
  pause() {
    this.paused = true
  }
}

const clip = (id, path, start, inPoint = 0) => ({ id, path, inPoint, start, shotDuration: 8 })

describe('footage preview', () => {
  it('keeps one pending load per element when it is re-aimed before the first load ends', () => {
    const a = new FakeVideo()
    const b = new FakeVideo()
    const preview = createFootagePreview(a, b, (p) => `url:${p}`)
    const one = clip('p1', '/v/one.mp4', 0)
    const two = clip('p2', '/v/two.mp4', 0)
    // The spare element is aimed at one picture's file, then at another's.
    preview.update({ current: one, next: null, t: 0, playing: false, exporting: false })
    preview.update({ current: two, next: null, t: 0, playing: false, exporting: false })
    expect(b.aims).toEqual(['url:/v/one.mp4', 'url:/v/two.mp4'])
    for (let i = 0; i < 5; i++) b.loaded()
    // No listener of the dropped load aims it back: two aims, at the last file.
    expect(b.aims).toEqual(['url:/v/one.mp4', 'url:/v/two.mp4'])
    expect(b.currentTime).toBe(0)
  })

  it('drives the element to where the latest update wants it once its file has loaded', () => {
    const a = new FakeVideo()
    const b = new FakeVideo()
    const preview = createFootagePreview(a, b, (p) => `url:${p}`)
    preview.update({
      current: clip('p1', '/v/one.mp4', 0, 2),
      next: null,
      t: 0,
      playing: false,
      exporting: false,
    })
    preview.update({
      current: clip('p1', '/v/one.mp4', 0, 3),
      next: null,
      t: 0,
      playing: false,
      exporting: false,
    })
    b.loaded()
    expect(b.aims).toEqual(['url:/v/one.mp4'])
    expect(b.currentTime).toBe(3)
  })
})

describe('a preview stopped while a load is on its way', () => {
  it('drops the load, so the hidden element is neither sought nor started, and loads again on the next update', () => {
    const a = new FakeVideo()
    const b = new FakeVideo()
    const preview = createFootagePreview(a, b, (p) => `url:${p}`)
    const one = clip('p1', '/v/one.mp4', 0, 3)
    preview.update({ current: one, next: null, t: 0, playing: true, exporting: false })
    expect(b.aims).toEqual(['url:/v/one.mp4'])
    preview.stop()
    expect(b.aims).toEqual(['url:/v/one.mp4', ''])
    b.loaded()
    expect(b.currentTime).toBe(0)
    expect([a.paused, b.paused]).toEqual([true, true])

    preview.update({ current: one, next: null, t: 0, playing: true, exporting: false })
    expect(b.aims).toEqual(['url:/v/one.mp4', '', 'url:/v/one.mp4'])
    b.loaded()
    expect(b.currentTime).toBe(3)
  })
})

describe('the next picture', () => {
  const pics = [
    { id: 'a', start: 0, end: 5.1 },
    { id: 'b', start: 4.95, end: 9 },
    { id: 'c', start: 9, end: 12 },
    { id: 'd', start: 14, end: 16 },
  ]
  it.each([
    // Where a and b overlap by 0.15 s, a is shown and b comes next.
    [5.0, 'a', 'b'],
    [2, 'a', 'b'],
    [6, 'b', 'c'],
    [9, 'c', 'd'],
    [12.5, null, 'd'],
    [15, 'd', null],
  ])('at %s s the picture is %s and the next is %s', (t, now, next) => {
    const current = pictureAt(pics, t)
    expect(current?.id ?? null).toBe(now)
    expect(nextPictureAfter(pics, current, t)?.id ?? null).toBe(next)
  })
})
