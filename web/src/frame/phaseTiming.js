// Phases of the page's long flows recorded as User Timing measures
// (performance.measure), which the benchmarks read back to tell where a
// flow's time goes. Recording costs next to nothing and changes no result.
const now = () => globalThis.performance?.now?.() ?? 0

function measure(name, start) {
  try {
    globalThis.performance?.measure?.(name, { start, end: now() })
  } catch {
    // A web view without User Timing's options form: the phase goes unrecorded.
  }
}

// Runs body and records how long it took: until it returns, or until the
// promise it returns settles. Answers what body answers.
export function timed(name, body) {
  const start = now()
  let result
  try {
    result = body()
  } catch (e) {
    measure(name, start)
    throw e
  }
  if (typeof result?.then !== 'function') {
    measure(name, start)
    return result
  }
  return result.finally(() => measure(name, start))
}

// Records a phase that ran elsewhere (a worker) and ended just now.
export function recordPhase(name, ms) {
  measure(name, now() - ms)
}
