// Answers the page's own dialogs (frame/pageDialog.js) in a test, as a user
// would click them: `answer(kind, message)` gives true/false (OK or cancel)
// or a text (a prompt's answer). The returned mock records (kind, message).
import { vi } from 'vitest'
import { watch } from 'vue'
import { answerDialog, dialogState } from '../../src/frame/pageDialog.js'

let stopWatching = null

export function answerPageDialogs(answer) {
  stopWatching?.()
  const asked = vi.fn()
  stopWatching = watch(
    () => dialogState.queue[0],
    (d) => {
      if (!d) return
      asked(d.kind, d.message)
      const a = answer(d.kind, d.message)
      answerDialog(a !== false && a !== null && a !== undefined, typeof a === 'string' ? a : undefined)
    },
    { flush: 'sync', immediate: true },
  )
  return asked
}

export function clearPageDialogs() {
  stopWatching?.()
  stopWatching = null
  dialogState.queue.splice(0)
}
