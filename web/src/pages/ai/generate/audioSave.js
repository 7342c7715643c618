// Saving a result's audio: the proposed file name, and inside the program
// the save dialog and the download command, tried with each known address
// of the track, then with freshly fetched ones.
import { isInsideShell } from '../../../native/korval.js'
import { sunoApi } from '../../../frame/api/sunoApi.js'
import { isSunoTaskId, SINGLE_OUTPUT_LABELS } from '../suno/sunoResults.js'
import { defaultTrackTitle } from './taskLibrary.js'
import { plainError } from './pageToast.js'

export const SAVE_RACE_MS = 320_000
const UNSAFE = /[<>:"/\\|?*]/g

export function audioExtension(url) {
  const m = /\.(mp4|wav|m4a|mp3)(\?.*)?$/i.exec(String(url ?? ''))
  return m ? m[1].toLowerCase() : 'mp3'
}

export function audioFileName(entry, track, index) {
  const ext = audioExtension(track.downloadUrl)
  const several = (entry.tracks?.length ?? 0) > 1
  const title = String(track.title ?? '')
    .replace(UNSAFE, '_')
    .trim()
  if (title && !SINGLE_OUTPUT_LABELS.has(entry.label))
    return several ? `${title}-${index + 1}.${ext}` : `${title}.${ext}`
  const base =
    String(defaultTrackTitle(entry.label, track) || '')
      .replace(UNSAFE, '_')
      .trim() ||
    String(entry.label ?? '')
      .replace(UNSAFE, '_')
      .trim() ||
    'download'
  const suffix = isSunoTaskId(entry.taskId) ? entry.taskId.trim().slice(0, 8) : String(index + 1)
  return several ? `${base}-${suffix}-${index + 1}.${ext}` : `${base}-${suffix}.${ext}`
}

export const CANCELLED = '已取消保存'

// The native save's failures at the chosen file (refused, its folder not
// made, the song not put there): another address or a fresh link would meet
// the same file, so they end the save with their own text.
const TARGET_FAILURES = ['保存到目标路径失败：', '创建目录失败：', '保存路径必须是完整的绝对路径']
export const failedAtTarget = (e) => TARGET_FAILURES.some((start) => plainError(e).startsWith(start))

// Inside the program: the chosen path, or throws CANCELLED, a failure at the
// chosen file, or the last failure of every address.
export async function saveThroughShell({ entry, track, index, name, refreshTracks, onStage = () => {} }) {
  const path = await sunoApi.pickSaveAudioPath(name)
  if (!path) throw new Error(CANCELLED)
  onStage('saving')
  const tried = new Set()
  let last = null
  const attempt = async (urls) => {
    for (const url of urls) {
      if (!url || tried.has(url)) continue
      tried.add(url)
      try {
        return await sunoApi.downloadAudioToPath(url, path)
      } catch (e) {
        if (failedAtTarget(e)) throw asError(e)
        last = e
      }
    }
    return null
  }
  let saved = await attempt([track.downloadUrl, track.streamUrl])
  if (saved) return saved
  if (isSunoTaskId(entry.taskId) && refreshTracks) {
    onStage('refreshing')
    const fresh = (await refreshTracks(entry)) ?? []
    const again =
      fresh[index] ??
      fresh.find((t) => t.id && t.id === track.id) ??
      fresh.find((t) => t.downloadUrl === track.downloadUrl) ??
      fresh[0]
    if (again) saved = await attempt([again.downloadUrl, again.streamUrl])
    if (saved) return saved
  }
  throw asError(last || '下载失败')
}

const asError = (e) => (e instanceof Error ? e : new Error(String(e)))

export async function saveInBrowser(url, name) {
  const res = await fetch(url)
  if (!res.ok) throw new Error(`HTTP ${res.status}`)
  const blob = await res.blob()
  if (blob.size < 32768) throw new Error(`下载文件过小（${blob.size} 字节），可能不完整`)
  const href = URL.createObjectURL(blob)
  const a = document.createElement('a')
  a.href = href
  a.download = name
  document.body.appendChild(a)
  a.click()
  a.remove()
  setTimeout(() => URL.revokeObjectURL(href), 10000)
  return name
}

export function raceSave(work, ms = SAVE_RACE_MS) {
  let timer
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('下载超时，请检查网络后重试')), ms)
  })
  return Promise.race([work, limit]).finally(() => clearTimeout(timer))
}

export const insideShell = () => isInsideShell()
