// The storyboard's footage behind the lyric layer in the preview: two video
// elements, one shown and one preparing the next picture, swapped at a cut
// so the cut never waits on a seek.

const SWAP_GUARD_MS = 160
const SEEK_SETTLE_MS = 700
const SEEK_AFTER_MS = 400

export function createFootagePreview(a, b, urlOf) {
  // `loading`: the listener of the one load this element waits for; `wish`:
  // where the latest update wants it, applied when that load is done.
  const players = [a, b].map((el) => ({
    el,
    clipId: null,
    path: '',
    target: null,
    seeking: false,
    loading: null,
    wish: null,
  }))
  let active = 0
  let guardUntil = 0

  const other = () => players[1 - active]
  const show = () =>
    players.forEach((p, i) => {
      p.el.style.opacity = i === active ? '1' : '0'
    })

  function seek(p, time) {
    p.target = time.toFixed(3)
    p.seeking = true
    const done = () => setTimeout(() => (p.seeking = false), SEEK_AFTER_MS)
    const timer = setTimeout(() => {
      p.el.removeEventListener('seeked', onSeeked)
      if (Math.abs(p.el.currentTime - time) > 0.34) p.el.currentTime = time
      done()
    }, SEEK_SETTLE_MS)
    const onSeeked = () => {
      if (Math.abs(p.el.currentTime - time) > 0.34) return
      clearTimeout(timer)
      p.el.removeEventListener('seeked', onSeeked)
      done()
    }
    p.el.addEventListener('seeked', onSeeked)
    if (typeof p.el.fastSeek === 'function') p.el.fastSeek(time)
    else p.el.currentTime = time
  }

  function setPlaying(p, play) {
    if (play && p.el.paused) p.el.play()?.catch?.(() => {})
    if (!play && !p.el.paused) p.el.pause()
  }

  // Aims an element at another file. A load still pending is dropped first:
  // its listener, left in place, would aim the element back at its own file
  // when it fires, and the two would re-aim each other for ever.
  function load(p, path) {
    if (p.loading) p.el.removeEventListener('loadeddata', p.loading)
    p.el.pause()
    p.path = path
    p.clipId = null
    p.target = null
    p.loading = () => {
      p.el.removeEventListener('loadeddata', p.loading)
      p.loading = null
      const w = p.wish
      if (w && w.clip.path === p.path) drive(p, w.clip, w.time, w.play, w.isActive)
    }
    p.el.addEventListener('loadeddata', p.loading)
    p.el.src = urlOf(path)
  }

  // Drives one element to a clip and a position, playing or paused.
  function drive(p, clip, time, play, isActive) {
    p.wish = { clip, time, play, isActive }
    if (p.path !== clip.path) return load(p, clip.path)
    if (p.loading) return
    if (p.clipId === clip.id && p.target === time.toFixed(3)) return setPlaying(p, play)
    const fresh = p.clipId !== clip.id
    p.clipId = clip.id
    const off = Math.abs(p.el.currentTime - time)
    const limit = isActive && play ? 1.6 : 0.12
    const seekingNear = p.seeking && p.target !== null && Math.abs(Number(p.target) - time) < 0.2
    const playingOnClip = isActive && play && !fresh && !p.el.paused
    if ((fresh || off > limit) && !seekingNear && !(playingOnClip && off <= limit)) seek(p, time)
    if (!isActive) p.el.pause()
    else setPlaying(p, play)
  }

  const onClip = (p, clip) => p.clipId === clip.id && p.path === clip.path
  const readyOn = (p, clip) =>
    onClip(p, clip) &&
    !p.seeking &&
    p.el.readyState >= 2 &&
    (Math.abs(p.el.currentTime - clip.inPoint) < 0.34 || p.target === clip.inPoint.toFixed(3))

  // current / next: { id, path, inPoint, start, shotDuration } or null.
  function update({ current, next, t, playing, exporting }) {
    if (!current || exporting) {
      players.forEach((p) => p.el.pause())
      players.forEach((p) => (p.el.style.opacity = '0'))
      return
    }
    let act = players[active]
    let preparingCurrent = false
    if (!onClip(act, current)) {
      if (readyOn(other(), current)) {
        active = 1 - active
        act = players[active]
        guardUntil = performance.now() + SWAP_GUARD_MS
        if (playing) act.el.play()?.catch?.(() => {})
      } else {
        drive(other(), current, current.inPoint, false, false)
        preparingCurrent = true
      }
    }
    show()
    if (onClip(act, current)) {
      const pos = Math.min(
        Math.max(0, current.inPoint + (t - current.start)),
        Math.max(0, current.shotDuration - 0.05),
      )
      drive(act, current, pos, playing, true)
    }
    if (!preparingCurrent && performance.now() >= guardUntil && !act.seeking) {
      const spare = other()
      if (next) drive(spare, next, next.inPoint, false, false)
      else spare.el.pause()
    }
  }

  // The page is left: nothing plays, and a load still on its way is dropped
  // with its file, so the hidden element neither decodes it nor is driven
  // (sought, started) when it would have landed. The next update aims the
  // element at its file again.
  function stop() {
    for (const p of players) {
      p.el.pause()
      if (!p.loading) continue
      p.el.removeEventListener('loadeddata', p.loading)
      p.loading = null
      p.wish = null
      p.path = ''
      p.clipId = null
      p.target = null
      p.el.removeAttribute('src')
      p.el.load()
    }
  }

  return { update, stop }
}
