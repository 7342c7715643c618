// The page's own confirm, alert and prompt. The web view's script dialogs are
// GTK windows titled with the page's address and with English buttons; these
// are drawn by the page (PageDialogHost, mounted once by App) in the studio's
// look. Each call returns a promise: confirm answers true or false, prompt the
// text or null, alert nothing. Requests wait in turn, one shown at a time.
import { reactive } from 'vue'

const TITLES = { confirm: '请确认', alert: '提示', prompt: '请输入' }

export const dialogState = reactive({ queue: [] })

function open(kind, message, options, value) {
  return new Promise((resolve) => {
    dialogState.queue.push({
      kind,
      message: String(message ?? ''),
      title: options.title ?? TITLES[kind],
      okText: options.okText ?? '确定',
      cancelText: options.cancelText ?? '取消',
      danger: !!options.danger,
      value: value == null ? '' : String(value),
      resolve,
    })
  })
}

export function askConfirm(message, options = {}) {
  return open('confirm', message, options)
}

export function showAlert(message, options = {}) {
  return open('alert', message, options)
}

export function askPrompt(message, defaultValue = '', options = {}) {
  return open('prompt', message, options, defaultValue)
}

// The dialog on screen, or null.
export function pendingDialog() {
  return dialogState.queue[0] ?? null
}

// Answers the dialog on screen: OK (with the prompt's text) or cancel.
// Escape and a click beside the dialog cancel.
export function answerDialog(ok, text) {
  const d = dialogState.queue.shift()
  if (!d) return
  if (d.kind === 'confirm') d.resolve(!!ok)
  else if (d.kind === 'prompt') d.resolve(ok ? String(text ?? d.value) : null)
  else d.resolve()
}
