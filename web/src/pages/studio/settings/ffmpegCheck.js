// Whether ffmpeg, needed for the preview clips, can be started.
import { reactive } from 'vue'
import { studioApi } from '../../../frame/api/studioApi.js'

function text(e) {
  return e instanceof Error ? e.message : String(e ?? '')
}

export function createFfmpegCheck() {
  // installed: null before any result, then true or false.
  const state = reactive({ checking: false, installed: null, error: '', versionLine: '' })

  async function run() {
    Object.assign(state, { checking: true, installed: null, error: '', versionLine: '' })
    try {
      state.versionLine = String(await studioApi.checkFfmpeg())
      state.installed = true
    } catch (e) {
      state.installed = false
      state.error = text(e)
    } finally {
      state.checking = false
    }
  }

  return { state, run }
}
