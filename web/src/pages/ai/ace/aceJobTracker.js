// Following the user's generation job: a status read every 2.5 s and a
// one-second clock while a job runs, stopped while the page is hidden. A
// dropped connection does not end the wait: the job runs on the server.
import { ref } from 'vue'
import { friendlyError, isInterruption } from './aceErrors.js'
import { latestAudioJob } from './aceJobRules.js'

export const POLL_MS = 2500
const CLOCK_MS = 1000

// fetchStatus() → AceStatus; loadAudio(jobId); notify(text); hasAudio() → bool;
// fail(text): the page's error line (usePressPlace's fail), for the answers
// a poll brings after the press that started the job has returned.
export function createAceJobTracker({
  fetchStatus,
  loadAudio,
  notify,
  hasAudio,
  fail = () => {},
  now = () => Date.now(),
}) {
  const state = ref({})
  const waiting = ref(false)
  const warning = ref('')
  const clock = ref(now())
  let pollTimer = null
  let clockTimer = null
  // Counts the jobs started from this page: a status read that was on its
  // way when a new job started describes the old one and is dropped.
  let job = 0
  let inFlight = -1
  // A job is being submitted and its reply has not come: the server's state
  // still describes the previous job (or already this one), so a status read
  // meanwhile (the page shown again) shows and loads nothing of it.
  let submitting = false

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
    submitting = false
    waiting.value = false
    stopTimers()
  }

  // A new job is being submitted: whatever is still on its way about the
  // previous one is not to be shown.
  function newJob() {
    job += 1
    stopWaiting()
    submitting = true
  }

  // The generate reply: the job is the server's now.
  function beginWaiting(reply) {
    submitting = false
    state.value = { ...state.value, ...(reply ?? {}), generating: true }
    waiting.value = true
    warning.value = ''
    startTimers()
  }

  async function readStatus() {
    const mine = job
    if (submitting || inFlight === mine) return
    inFlight = mine
    const wasWaiting = waiting.value
    let s
    try {
      s = (await fetchStatus()) ?? {}
    } catch (e) {
      if (mine !== job) return
      if (wasWaiting && isInterruption(e)) {
        warning.value = '连接暂时中断，出曲仍在进行'
      } else {
        if (wasWaiting) stopWaiting()
        fail(friendlyError(e))
      }
      return
    } finally {
      if (inFlight === mine) inFlight = -1
    }
    if (mine !== job) return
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
      fail(friendlyError(s.generateProgress?.message || '出曲失败'))
    }
  }

  // Hidden: no requests; the wait itself is kept for the next showing.
  const pause = () => stopTimers()

  return {
    state,
    waiting,
    warning,
    clock,
    beginWaiting,
    readStatus,
    stopWaiting,
    newJob,
    pause,
    // The job a load of audio belongs to, and whether it is still current.
    currentJob: () => job,
  }
}
