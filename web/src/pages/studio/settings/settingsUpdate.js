// The settings page's update card: its own check and the shared update run,
// which here speaks only through the card (no toasts).
import { reactive } from 'vue'
import { studioApi } from '../../../frame/api/studioApi.js'
import { createUpdateProgress, createUpdateRun } from '../../../frame/update/updateRun.js'

export function createSettingsUpdate({ now } = {}) {
  const state = reactive({
    info: null,
    checking: false,
    checkDone: false,
    checkError: '',
    progress: createUpdateProgress(),
  })

  const run = createUpdateRun({
    progress: state.progress,
    // Every file is current: the release has nothing left to give.
    onUnchanged: () => {
      state.info = { ...state.info, has_update: false }
    },
    now,
  })

  async function check() {
    state.checking = true
    state.checkError = ''
    try {
      state.info = await studioApi.checkUpdate()
      state.checkDone = true
    } catch {
      state.checkError = '更新接口暂不可用'
    } finally {
      state.checking = false
    }
  }

  function start() {
    return run.start(state.info)
  }

  return { state, check, start, stop: run.stop }
}
