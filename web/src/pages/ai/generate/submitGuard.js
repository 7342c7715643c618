// One request at a time per tool: every submission is paid for, so a second
// click while the first request is on its way (or its checks still run)
// sends nothing, and the tool's button stays disabled until it has ended.
// The page is made afresh on every visit while a request it sent goes on:
// the requests on their way are the module's, not the page's, so a page
// opened again meanwhile still holds the tool's button.
import { reactive } from 'vue'

const running = reactive(new Set())

const guard = {
  busy: (key) => running.has(key),
  async run(key, work) {
    if (running.has(key)) return null
    running.add(key)
    try {
      return await work()
    } finally {
      running.delete(key)
    }
  },
}

export function createSubmitGuard() {
  return guard
}
