// The studio layout's update state: the silent check after each mount, the
// header button and the prompt's update run. A found update only changes the
// button; the prompt opens when the user asks for it.
import { reactive } from 'vue'
import { studioApi } from '../api/studioApi.js'
import { createUpdateProgress, createUpdateRun } from './updateRun.js'

export function createStudioUpdate({ toast, currentVersion, now }) {
  const state = reactive({
    info: null,
    promptOpen: false,
    progress: createUpdateProgress(),
  })

  const run = createUpdateRun({
    progress: state.progress,
    notify: toast,
    onUnchanged: () => {
      state.promptOpen = false
      toast('当前文件已是最新')
    },
    now,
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

  function startRun() {
    return run.start(state.info)
  }

  return { state, check, onHeaderButton, closePrompt, startRun, stopListening: run.stop }
}
