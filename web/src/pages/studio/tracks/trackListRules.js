// The tracks page's rules that need no screen: the clip folder, the values
// sent to generate_previews, the texts of a run and of clearing, the export.

export const CLIP_OUTDIR_KEY = 'korval_tracks_clip_outdir'
export const PREVIEW_FOLDER_NAME = '_previews'

// Folders are shown and passed with "/" as on this system.
export function previewFolderOf(folder) {
  if (!folder) return ''
  return folder.endsWith('/') ? folder + PREVIEW_FOLDER_NAME : `${folder}/${PREVIEW_FOLDER_NAME}`
}

// The chosen folder wins; without one, clips go beside the source files.
export function effectiveOutputFolder(setting, folder) {
  const chosen = String(setting ?? '').trim()
  if (chosen) return chosen
  return previewFolderOf(folder)
}

// generate_previews takes whole seconds from 0 up.
export function clipStartSeconds(start) {
  return Math.max(0, Math.round(Number(start) || 0))
}

// An empty or zero field means the usual 30 s; shorter than 5 s is not a clip.
export function clipDurationSeconds(duration) {
  return Math.max(5, Math.round(Number(duration) || 30))
}

export function trackLabel(track) {
  const artist = track?.artist ?? ''
  return (artist ? `${artist} - ` : '') + (track?.title || '未命名')
}

// Minutes and seconds of a decoded length, to the nearest second.
export function durationText(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0))
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

const EXPORT_KEYS = ['artist', 'title', 'version', 'bpm', 'genre', 'duration']

export function exportTrackList(tracks) {
  const rows = tracks.map((t) => Object.fromEntries(EXPORT_KEYS.map((k) => [k, t?.[k] ?? ''])))
  return JSON.stringify(rows, null, 2)
}

export function clipRunMessage(results, folder) {
  const list = Array.isArray(results) ? results : []
  const failed = list.filter((r) => !r?.success).length
  const made = list.length - failed
  if (failed > 0) return { text: `${made} 首已写入本地，${failed} 首失败 · 输出：${folder}`, good: false }
  return { text: `已全部剪辑到本地：${folder}`, good: true }
}

export function clipRunFailure(error) {
  return `批量剪辑失败：${error}（请检查设置页 ffmpeg）`
}

export function clearQuestion(folder) {
  if (folder) return `将清空页面，并删除输出目录中的剪辑文件：\n${folder}\n\n此操作不可恢复，是否继续？`
  return '将清空页面并删除已生成的剪辑文件。此操作不可恢复，是否继续？'
}
