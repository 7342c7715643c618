// Page chunks load on first use, which takes real time in tests; loading them
// once up front lets navigations settle within the few ticks a test waits.
import { routes } from '../../src/frame/routes.js'

export async function preloadPages() {
  for (const r of routes.flatMap((r) => [r, ...(r.children ?? [])])) {
    if (typeof r.component === 'function') await r.component()
  }
}
