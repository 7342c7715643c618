// Following the user's generation job: a status read every 2.5 s and a
// one-second clock while a job runs, stopped while the page is hidden. A
// dropped connection does not end the wait: the job runs on the server.
import { ref } from 'vue'
import { friendlyError, isInterruption } from './aceErrors.js'
import { latestAudioJob } from './aceJobRules.js'

export const POLL_MS = 2500
const CLOCK_MS = 1000

// fetchStatus() → AceStatus; loadAudio(jobId); notify(text); hasAudio() → bool.
export function createAceJobTracker({ fetchStatus, loadAudio, notify, hasAudio, now = () => Date.now() }) {
  const state = ref({})
  const waiting = ref(false)
  const error = ref('')
  const warning = ref('')
  const clock = ref(now())
  let pollTimer = null
  let clockTimer = null
  let inFlight = false

  function stopTimers() {
    clearInterval(pollTimer)
    clearInterval(clockTimer)
    pollTimer = null
    clockTimer = null
  }

  function startTimers() {
    if (pollTimer) return
    pollTimer = setInterval(() => void readStatus(), POLL_MS)
    clockTimer = setInterval(() => (clock.value = now()), CLOCK_MS)
  }

  function stopWaiting() {
    waiting.value = false
    stopTimers()
  }

  // The generate reply: the job is the server's now.
  function beginWaiting(reply) {
    state.value = { ...state.value, ...(reply ?? {}), generating: true }
    waiting.value = true
    warning.value = ''
    startTimers()
  }

  async function readStatus() {
    if (inFlight) return
    inFlight = true
    const wasWaiting = waiting.value
    let s
    try {
      s = (await fetchStatus()) ?? {}
    } catch (e) {
      if (wasWaiting && isInterruption(e)) {
        warning.value = '连接暂时中断，出曲仍在进行'
      } else {
        if (wasWaiting) stopWaiting()
        error.value = friendlyError(e)
      }
      return
    } finally {
      inFlight = false
    }
    state.value = s
    warning.value = ''
    if (s.generating) {
      // Also a job found running when the page opens: follow it.
      waiting.value = true
      startTimers()
      return
    }
    const { item, jobId } = latestAudioJob(s)
    if (!wasWaiting) {
      if (!hasAudio() && (s.hasLastAudio || item)) await loadAudio(jobId)
      return
    }
    stopWaiting()
    if (s.generateProgress?.phase === 'done' || s.hasLastAudio || item) {
      notify('成片已就绪')
      await loadAudio(jobId)
    } else {
      error.value = friendlyError(s.generateProgress?.message || '出曲失败')
    }
  }

  // Hidden: no requests; the wait itself is kept for the next showing.
  const pause = () => stopTimers()

  return { state, waiting, error, warning, clock, beginWaiting, readStatus, stopWaiting, pause }
}
