// Uploads of local files to Suno, one at a time for the whole page, each
// reporting in its own slot (picking, uploading, done or error).
import { reactive, ref } from 'vue'
import { sunoApi } from '../../../frame/api/sunoApi.js'
import { checkPicture } from '../../../frame/pictureCheck.js'
import { uploadAudioWithCredential } from '../suno/sunoClient.js'

const lastName = (p, fallback) =>
  String(p ?? '')
    .split(/[\\/]/)
    .filter(Boolean)
    .pop() || fallback

// Where an uploaded URL goes: a new line of a reference list (once)...
export const addLine = (form, key) => (url) => {
  const have = form[key].split('\n').map((l) => l.trim())
  if (!have.includes(url)) form[key] = form[key].trim() ? `${form[key].trim()}\n${url}` : url
}
// ...or a form's URL and file name.
export const intoForm =
  (form, urlKey = 'uploadUrl', nameKey = 'uploadName') =>
  (url, name) => {
    form[urlKey] = url
    form[nameKey] = name
  }

export function createUploadSlots({ getToken, getLabel, refuse, logFailure }) {
  const busy = ref(false)
  const slots = reactive({})

  async function pick(slot, kind) {
    if (kind === 'video') {
      try {
        return await sunoApi.pickVideoFile()
      } catch {
        slots[slot] = { phase: 'error', detail: '当前客户端还不能选本地视频，请先粘贴视频 URL' }
        refuse('生成音乐', '当前客户端还没有视频选择器，请重新编译后再试，或直接粘贴视频 URL', '无法选择视频')
        return undefined
      }
    }
    if (kind === 'image') return sunoApi.pickImageFile()
    return (await sunoApi.pickAudioFiles())?.[0]
  }

  // kind: audio, image or video; place(url, name) puts the result in its form.
  async function upload(slot, kind, place) {
    if (busy.value) return
    const token = getToken()
    if (!token) return refuse(getLabel(), '请先登录创作者账号', '未登录')
    const previous = slots[slot]?.phase === 'done' ? { ...slots[slot] } : null
    busy.value = true
    slots[slot] = { phase: 'picking', detail: '请在弹出的窗口里选择文件' }
    try {
      const path = await pick(slot, kind)
      if (path === undefined && slots[slot]?.phase === 'error') return
      if (!path) {
        if (previous) slots[slot] = previous
        else delete slots[slot]
        return
      }
      const name = lastName(path, kind === 'audio' ? '音频文件' : '文件')
      if (kind === 'image') {
        try {
          await checkPicture(path)
        } catch (e) {
          slots[slot] = { phase: 'error', detail: e.message }
          logFailure(getLabel(), '图片无法识别', e)
          return
        }
      }
      slots[slot] = { phase: 'uploading', detail: `正在上传 ${name}` }
      const result = await uploadAudioWithCredential(token, path)
      place(result.download_url, name)
      slots[slot] = { phase: 'done', detail: `已上传：${name}` }
    } catch (e) {
      slots[slot] = { phase: 'error', detail: '上传失败，请再试一次' }
      logFailure(getLabel(), '上传失败', e)
    } finally {
      busy.value = false
    }
  }

  const buttonText = (slot, idle) =>
    slots[slot]?.phase === 'picking' ? '请选择文件…' : slots[slot]?.phase === 'uploading' ? '上传中…' : idle
  const slotText = (slot) => slots[slot]?.detail ?? ''
  return { busy, slots, upload, buttonText, slotText }
}
