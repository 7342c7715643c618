// Page chunks load on first use, which takes real time in tests; loading them
// once up front lets navigations settle within the few ticks a test waits.
// Compiling every page is work that grows with the machine's load (well past
// the default 10 s of a hook on a busy machine): callers give their hook
// PRELOAD_TIMEOUT_MS.
export const PRELOAD_TIMEOUT_MS = 120_000

import { routes } from '../../src/frame/routes.js'

export async function preloadPages() {
  for (const r of routes.flatMap((r) => [r, ...(r.children ?? [])])) {
    if (typeof r.component === 'function') await r.component()
  }
}
