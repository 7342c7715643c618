// The direct upload of one audio file with its progress: the listener is in
// place before the upload starts and is removed however it ends.
import { onMusicUploadProgress } from '../../../frame/api/musicEvents.js'

export function clampPercent(percent, ceiling) {
  const n = Math.round(Number(percent))
  return Number.isFinite(n) ? Math.min(ceiling, Math.max(1, n)) : 1
}

// onPercent gets the percents of this file's events, rounded and held
// between 1 and ceiling; work() does the upload.
export async function withUploadProgress(path, ceiling, onPercent, work) {
  let stop = () => {}
  try {
    stop = await onMusicUploadProgress((payload) => {
      if (payload?.file_path === path) onPercent(clampPercent(payload.percent, ceiling))
    })
  } catch {
    // Without events the upload still runs; only the bar stays put.
  }
  try {
    return await work()
  } finally {
    stop()
  }
}

export function meanPercent(values) {
  if (values.length === 0) return 0
  return Math.round(values.reduce((sum, v) => sum + (Number(v) || 0), 0) / values.length)
}
