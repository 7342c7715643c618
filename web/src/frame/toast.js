// The studio layout's single toast. A new text replaces the old one and
// restarts the timer; pages show short notices through showToast.
import { reactive } from 'vue'

export const TOAST_MS = 3500

export const toastState = reactive({ text: '', visible: false })
let timer = null

export function showToast(text) {
  toastState.text = String(text ?? '')
  toastState.visible = true
  if (timer) clearTimeout(timer)
  timer = setTimeout(() => {
    toastState.visible = false
    timer = null
  }, TOAST_MS)
}
