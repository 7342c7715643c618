// One request at a time per tool: every submission is paid for, so a second
// click while the first request is on its way (or its checks still run)
// sends nothing, and the tool's button stays disabled until it has ended.
import { reactive } from 'vue'

export function createSubmitGuard() {
  const running = reactive(new Set())
  return {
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
}
