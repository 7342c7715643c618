// A wait on a worker is bounded by its progress: a worker that stops
// answering without an error event (lost in an endless loop, starved of
// memory, or its answer never sent) would otherwise hold the flow for ever.
// While work is due, each message from the worker is progress; `limitMs`
// without one calls `onStall` once, which ends the worker and fails the wait.

// The silence after which a worker at work counts as stuck: far longer than
// any step of ours takes between two messages on a slow, busy machine.
export const WORKER_STALL_MS = 120000

export function stallWatch(onStall, limitMs = WORKER_STALL_MS) {
  let timer = null
  const stop = () => {
    clearTimeout(timer)
    timer = null
  }
  return {
    // Work is due (again): the time starts now.
    touch() {
      stop()
      timer = setTimeout(() => {
        timer = null
        onStall()
      }, limitMs)
    },
    stop,
  }
}
