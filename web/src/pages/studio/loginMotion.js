// The sign-in page's background motion: the light spot, the beam, the scan
// line and the equaliser, each moved by its transform or opacity alone. The
// animations stand paused and one timer sets their time a few times a
// second, and not at all while the window is hidden or reduced motion is
// asked for, when everything stays in its resting place.
//
// Where the web view draws in software every change of the page is a
// repaint, and each repaint costs about the same fixed amount (the web
// process wakes to the display's beat for a while after it, and the picture
// travels to the window) plus an amount for its area. So everything that
// moves moves on the same tick, one repaint for all, and the two soft
// sweeps that cover the whole window (the beam and the light spot) move only
// once a second. The scan line and the equaliser run at half their first
// speed, so that at this rate each step stays as small as it was; the faint
// beam runs at half speed too.
export const MOTION_FPS = 4

const EASE_IN_OUT = 'ease-in-out'

// What each marked element plays (its data-motion names it).
export const MOTIONS = {
  spot: {
    keyframes: [
      { opacity: 0.55, transform: 'scale(1)', easing: EASE_IN_OUT },
      { opacity: 1, transform: 'scale(1.08)', easing: EASE_IN_OUT, offset: 0.5 },
      { opacity: 0.55, transform: 'scale(1)' },
    ],
    timing: { duration: 10000 },
    fps: 1,
  },
  // The beam's band, three tiles wide, slides across: where the old
  // background sweep stood, by transform alone.
  beam: {
    keyframes: [{ transform: 'translateX(-55.1515%)' }, { transform: 'translateX(-11.5152%)' }],
    timing: { duration: 28000, easing: 'linear' },
    fps: 1,
  },
  scan: {
    keyframes: [{ transform: 'translateY(0)' }, { transform: 'translateY(100vh)' }],
    timing: { duration: 18000, easing: 'linear' },
  },
  eq: {
    keyframes: [{ transform: 'scaleY(0.18)' }, { transform: 'scaleY(1)' }],
    timing: { duration: 2700, easing: EASE_IN_OUT, direction: 'alternate' },
  },
}

export function prefersReducedMotion(win = globalThis.window) {
  return !!win?.matchMedia?.('(prefers-reduced-motion: reduce)').matches
}

// Starts the motion of the marked elements under root; answers stop().
export function startLoginMotion(
  root,
  { fps = MOTION_FPS, win = globalThis.window, doc = globalThis.document } = {},
) {
  const elements = [...(root?.querySelectorAll('[data-motion]') ?? [])]
  let animations = []
  let timer = 0
  const started = performance.now()
  // Each animation moves on at its own rate, a whole fraction of the
  // timer's, from the same start: the slow sweeps change on ticks where the
  // rest change too, so no tick repaints for them alone.
  const tick = () => {
    const now = performance.now() - started
    for (const { animation, frame } of animations) {
      const at = Math.floor(now / frame) * frame
      if (animation.currentTime !== at) animation.currentTime = at
    }
  }
  const run = () => {
    clearInterval(timer)
    timer = 0
    if (!animations.length || doc?.visibilityState === 'hidden' || prefersReducedMotion(win)) return
    tick()
    timer = setInterval(tick, 1000 / fps)
  }
  const build = () => {
    for (const { animation } of animations) animation.cancel()
    animations = []
    if (prefersReducedMotion(win)) return
    for (const el of elements) {
      const motion = MOTIONS[el.dataset.motion]
      if (!motion || typeof el.animate !== 'function') continue
      const delay = Number(el.dataset.motionDelay) || 0
      const animation = el.animate(motion.keyframes, { ...motion.timing, delay, iterations: Infinity })
      // Cancelling an animation rejects its `finished` promise; nobody waits on it.
      animation.finished?.catch(() => {})
      animation.pause()
      animations.push({ animation, frame: 1000 / Math.min(fps, motion.fps ?? fps) })
    }
  }
  const reduced = win?.matchMedia?.('(prefers-reduced-motion: reduce)')
  const onReducedChange = () => {
    build()
    run()
  }
  build()
  run()
  doc?.addEventListener?.('visibilitychange', run)
  reduced?.addEventListener?.('change', onReducedChange)
  return {
    stop() {
      clearInterval(timer)
      timer = 0
      doc?.removeEventListener?.('visibilitychange', run)
      reduced?.removeEventListener?.('change', onReducedChange)
      for (const { animation } of animations) animation.cancel()
      animations = []
    },
    // For tests: whether the timer runs.
    get running() {
      return timer !== 0
    },
  }
}
