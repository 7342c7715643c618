// The page's one toast: a kind, a title and a message, hidden after 3.6 s
// unless another time is given (0 keeps it until replaced or closed).
import { reactive } from 'vue'

export const plainError = (e) => String(e?.message ?? e ?? '').replace(/^Error:\s*/, '')

export function createPageToast() {
  const toast = reactive({ visible: false, kind: 'info', title: '', message: '' })
  let timer = null
  function showToast(kind, title, message = '', ms = 3600) {
    Object.assign(toast, { visible: true, kind, title, message })
    clearTimeout(timer)
    if (ms > 0) timer = setTimeout(() => (toast.visible = false), ms)
  }
  const hideToast = () => (toast.visible = false)
  const dispose = () => clearTimeout(timer)
  return { toast, showToast, hideToast, dispose }
}
