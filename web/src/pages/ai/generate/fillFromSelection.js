// Filling a tool's form from the result selected in the library. Returns
// the refusal ({ label, message }) or null; the caller logs it.
import { isSunoTaskId, isSunoTrackId, SEPARATION_SOURCE_LABELS } from '../suno/sunoResults.js'
import { EXPORT_TOOLS } from './formOptions.js'

const MIDI_SOURCE_NEEDED =
  '请选中「多轨分离」任务的分轨。先对原曲做人声分离并选择「多轨分轨(split_stem)」，不能直接用生成音乐任务。'

export function fillFromSelection(tool, selection, forms, toolLabel) {
  const refuse = (message, label = toolLabel) => ({ label, message })
  // The export tools name what is wrong with a selected entry: it has no
  // task of its own to export from (a failure, a placeholder).
  if (selection && !isSunoTaskId(selection.entry.taskId) && EXPORT_TOOLS.includes(tool))
    return refuse('当前条目没有有效的 taskId')
  if (!selection || !isSunoTaskId(selection.entry.taskId)) return refuse('请先在右侧选中一首带任务 ID 的曲目')
  const { entry, track } = selection
  const uuid = isSunoTrackId(track.id) ? track.id : ''
  if (tool === 'midi') {
    if (entry.label !== '多轨分离') return refuse(MIDI_SOURCE_NEEDED)
    forms.utility.taskId = entry.taskId
    if (uuid) forms.utility.audioId = uuid
    return null
  }
  if (EXPORT_TOOLS.includes(tool)) {
    if (!uuid) return refuse('当前曲目缺少官方 audioId（id 字段），请等待回调完成或重新同步')
    if (!SEPARATION_SOURCE_LABELS.has(entry.label))
      return refuse(`「${entry.label}」不能作为来源，请选择「生成音乐」或「延长音乐」的曲目`)
    forms.utility.taskId = entry.taskId
    forms.utility.audioId = uuid
    return null
  }
  switch (tool) {
    case 'coverImage':
      forms.coverImage.taskId = entry.taskId
      break
    case 'recovery':
      forms.recovery.sunoTaskId = entry.taskId
      break
    case 'persona':
      if (!uuid) return refuse('当前曲目还没有 audioId', '生成人设')
      Object.assign(forms.persona, { taskId: entry.taskId, audioId: uuid })
      break
    case 'cover':
      Object.assign(forms.cover, {
        source: 'task',
        taskId: entry.taskId,
        audioId: uuid || forms.cover.audioId,
      })
      break
    case 'replaceSection':
      Object.assign(forms.replace, {
        mode: 'task',
        taskId: entry.taskId,
        audioId: uuid || forms.replace.audioId,
      })
      break
    case 'extend':
      Object.assign(forms.extend, { taskId: entry.taskId, audioId: uuid || forms.extend.audioId })
      break
  }
  return null
}
