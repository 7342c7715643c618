// The settings page's update card: its own check and the shared update run,
// which here speaks only through the card (no toasts).
import { reactive } from 'vue'
import { studioApi } from '../../../frame/api/studioApi.js'
import { createUpdateProgress, createUpdateRun } from '../../../frame/update/updateRun.js'
import { usePressPlace } from '../../../frame/pressError.js'

export function createSettingsUpdate({ now } = {}) {
  const state = reactive({
    info: null,
    checking: false,
    checkDone: false,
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

  // The card's two error lines, one for the check and one for the run:
  // each press's answer replaces the one before.
  const presses = { check: usePressPlace(), run: usePressPlace() }

  const check = presses.check.at('', async () => {
    state.checking = true
    try {
      state.info = await studioApi.checkUpdate()
      state.checkDone = true
    } catch {
      throw new Error('更新接口暂不可用')
    } finally {
      state.checking = false
    }
  })

  // The run keeps its failure in its progress (the layout's prompt shows it
  // from there) and clears it when a run begins.
  const start = presses.run.at('', async () => {
    await run.start(state.info)
    if (state.progress.errorText) throw new Error(`下载失败：${state.progress.errorText}`)
  })

  return { state, presses, check, start, stop: run.stop }
}
