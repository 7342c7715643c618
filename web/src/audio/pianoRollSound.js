// The roll's own sound while the song plays: one triangle oscillator per
// note sounding at the playhead, faded out when the note ends.
import { midiToHz } from './musicTheory.js'

export function createRollSound(AudioContextClass = globalThis.AudioContext) {
  let ctx = null
  const voices = new Map()

  const context = () => {
    if (!ctx && AudioContextClass) ctx = new AudioContextClass()
    if (ctx?.state === 'suspended') ctx.resume?.()
    return ctx
  }

  function stopVoice(key, tau, after) {
    const v = voices.get(key)
    if (!v) return
    voices.delete(key)
    const now = ctx.currentTime
    try {
      v.gain.gain.setTargetAtTime(0, now, tau)
      v.osc.stop(now + after)
    } catch {
      // already stopped
    }
  }

  return {
    // Sounds exactly the given notes; others fade out.
    update(notes) {
      const c = context()
      if (!c) return
      const wanted = new Map(notes.map((n) => [`${n.pitch}@${n.start}`, n]))
      for (const key of [...voices.keys()]) if (!wanted.has(key)) stopVoice(key, 0.012, 0.05)
      for (const [key, n] of wanted) {
        if (voices.has(key)) continue
        const osc = c.createOscillator()
        const gain = c.createGain()
        osc.type = 'triangle'
        osc.frequency.value = midiToHz(n.pitch)
        const vel = n.velocity === undefined || n.velocity === null ? 80 : Number(n.velocity)
        gain.gain.value = Math.max(0.04, Math.min(1, vel / 127)) * 0.16
        osc.connect(gain)
        gain.connect(c.destination)
        osc.start()
        voices.set(key, { osc, gain })
      }
    },
    silence() {
      if (!ctx) return
      for (const key of [...voices.keys()]) stopVoice(key, 0.015, 0.06)
    },
    close() {
      this.silence()
      ctx?.close?.()
      ctx = null
    },
    get sounding() {
      return voices.size
    },
  }
}
