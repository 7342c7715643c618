// One update run, shared by the studio layout's prompt and the settings page:
// the manifest update first when the release has one, the installer when
// there is no manifest or it fails, with the download progress and speed in
// a reactive state. A successful run never comes back: the program exits.
import { reactive } from 'vue'
import { listen } from '../../native/korval.js'
import { studioApi } from '../api/studioApi.js'
import { createSpeedEstimator } from './updateFormats.js'

export const UPDATE_PROGRESS_EVENT = 'update-download-progress'

export function createUpdateProgress() {
  return reactive({
    downloading: false,
    installing: false,
    percent: 0,
    downloaded: 0,
    total: 0,
    speed: 0,
    errorText: '',
  })
}

function failureText(e) {
  return e instanceof Error ? e.message : String(e ?? '')
}

// progress: from createUpdateProgress. notify(text): where the owner tells
// the user about an empty address or a failure (null: the state alone shows
// it). onUnchanged(): the manifest found every file current.
export function createUpdateRun({ progress, notify = null, onUnchanged = () => {}, now } = {}) {
  const estimator = createSpeedEstimator(now)
  let unlisten = null

  function dropSubscription() {
    const drop = unlisten
    unlisten = null
    if (drop) {
      try {
        drop()
      } catch {
        // already gone
      }
    }
  }

  function onProgress({ payload } = {}) {
    const p = payload ?? {}
    progress.percent = Number(p.percent) || 0
    progress.downloaded = Number(p.downloaded) || 0
    progress.total = Number(p.total) || 0
    progress.speed = estimator.feed(progress.downloaded)
  }

  async function subscribe() {
    dropSubscription()
    try {
      unlisten = await listen(UPDATE_PROGRESS_EVENT, onProgress)
    } catch {
      // Without events the run still works; it only shows no progress.
    }
  }

  // Resolves to the manifest's answer, or null when the manifest update
  // failed and the installer is to be tried.
  async function manifestUpdate(manifestUrl, downloadUrl) {
    try {
      return await studioApi.applyFileUpdate(manifestUrl)
    } catch {
      progress.percent = 0
      progress.downloaded = 0
      if (!downloadUrl) throw new Error('文件清单更新失败')
      return null
    }
  }

  async function start(info) {
    if (progress.downloading) return
    const downloadUrl = info?.download_url || ''
    const manifestUrl = info?.manifest_url || ''
    if (!downloadUrl && !manifestUrl) {
      progress.errorText = '下载地址为空'
      notify?.('下载地址为空')
      return
    }
    Object.assign(progress, {
      downloading: true,
      installing: false,
      percent: 0,
      downloaded: 0,
      total: 0,
      speed: 0,
      errorText: '',
    })
    estimator.reset()
    await subscribe()
    try {
      if (manifestUrl) {
        const outcome = await manifestUpdate(manifestUrl, downloadUrl)
        if (outcome === 'unchanged') {
          progress.downloading = false
          onUnchanged()
          return
        }
        // Applied: the helper takes over and the program is exiting.
        if (outcome !== null) return
      }
      const installerPath = await studioApi.downloadUpdate(downloadUrl)
      progress.installing = true
      progress.percent = 100
      await studioApi.applyUpdate(installerPath)
    } catch (e) {
      const text = failureText(e)
      progress.errorText = text
      progress.downloading = false
      progress.installing = false
      notify?.('更新失败：' + text)
    } finally {
      dropSubscription()
    }
  }

  return { start, stop: dropSubscription }
}
