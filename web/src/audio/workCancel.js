// Work started for a page ends when the page is gone or its input is
// replaced: a transcription, an analysis or a mix nobody waits for any more
// would hold the machine's cores for minutes. The page owns a work scope;
// whatever starts workers takes the scope's `signal` and, when it is
// aborted, ends its workers and drops its waiting runs, and the promise it
// gave settles with `WorkCancelled`, which the page shows to no one.

export class WorkCancelled extends Error {
  constructor() {
    super('已取消')
    this.name = 'WorkCancelled'
  }
}

export const isCancelled = (e) => e instanceof WorkCancelled || e?.name === 'WorkCancelled'

export function throwIfCancelled(signal) {
  if (signal?.aborted) throw new WorkCancelled()
}

// Calls `stop` once when `signal` is aborted (at once where it already is);
// answers the function that stops listening, to be called when the work
// ends on its own.
export function onCancel(signal, stop) {
  if (!signal) return () => {}
  if (signal.aborted) {
    stop()
    return () => {}
  }
  signal.addEventListener('abort', stop, { once: true })
  return () => signal.removeEventListener('abort', stop)
}

// A page's work: `signal` is the one current work takes; renew() ends that
// work and gives the next a fresh signal (the page's input was replaced);
// end() ends it for good (the page is gone).
export function workScope() {
  let controller = new AbortController()
  let ended = false
  return {
    get signal() {
      return controller.signal
    },
    renew() {
      controller.abort()
      if (!ended) controller = new AbortController()
      return controller.signal
    },
    end() {
      ended = true
      controller.abort()
    },
  }
}
