// The studio layout's update state: the silent check after each mount and the
// header button. A found update only changes the button; the prompt opens
// when the user asks for it.
import { reactive } from 'vue'
import { studioApi } from '../api/studioApi.js'

export function createStudioUpdate({ toast, currentVersion }) {
  const state = reactive({
    info: null,
    promptOpen: false,
  })

  async function check(silent) {
    try {
      const info = await studioApi.checkUpdate()
      state.info = info
      if (!info?.has_update && !silent) toast('当前已是最新版本 v' + currentVersion())
    } catch {
      if (!silent) toast('检查更新接口暂不可用')
    }
  }

  function onHeaderButton() {
    if (state.info?.has_update) state.promptOpen = true
    else check(false)
  }

  function closePrompt() {
    state.promptOpen = false
  }

  return { state, check, onHeaderButton, closePrompt }
}
