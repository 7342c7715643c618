// Uploads of a pack's preview clips, one after the other. Each uploaded clip's
// address goes into its track, so the next save stores it with the list.
import { ref } from 'vue'
import { studioApi } from '../../../frame/api/studioApi.js'
import { errorText } from '../clips/errorText.js'
import { withPreviewUrl } from './packForm.js'
import { usePressPlace } from '../../../frame/pressError.js'

// tracks: ref of the track list; clips: the clip states of useClipStates.
export function usePreviewUploads(tracks, clips, token) {
  const status = ref({})
  const busy = ref(false)
  const done = ref(0)
  // The uploads' error line: a run's failures as they come, then its answer.
  const press = usePressPlace()
  const failed = (text) => press.fail('', `上传失败：${text}`)

  // Indexes with a cut clip, ascending; `skipUploaded` leaves out those whose
  // clip is already on the server.
  function clipIndexes(skipUploaded) {
    return Object.entries(clips.status.value)
      .filter(([i, s]) => s === 'ok' && !(skipUploaded && status.value[i] === 'ok'))
      .map(([i]) => Number(i))
      .sort((a, b) => a - b)
  }

  async function uploadOne(index, packId) {
    status.value[index] = 'uploading'
    try {
      const url = await studioApi.uploadPreview(token(), clips.paths.value[index], packId, index)
      status.value[index] = 'ok'
      if (tracks.value[index]) tracks.value[index] = withPreviewUrl(tracks.value[index], url)
      return null
    } catch (e) {
      status.value[index] = 'err'
      console.error(`preview upload failed [${index}]`, e)
      return errorText(e)
    } finally {
      done.value++
    }
  }

  // After a save: the clips not yet uploaded. Each failure is told at once
  // through `onFailure(index, text)`; `afterUploads(anyUploaded)` runs before
  // the uploading state ends, anyUploaded telling whether any clip of the
  // list is on the server now, from this run or an earlier one.
  async function uploadWaiting(packId, { onFailure, afterUploads }) {
    const waiting = clipIndexes(true)
    if (waiting.length === 0) return
    busy.value = true
    done.value = 0
    // A new run: what the last one said is no longer the answer.
    press.clear('')
    try {
      for (const index of waiting) {
        const failure = await uploadOne(index, packId)
        if (failure !== null) {
          failed(`[${index}] ${failure}`)
          onFailure(index, failure)
        }
      }
      await afterUploads(Object.values(status.value).includes('ok'))
    } finally {
      busy.value = false
    }
  }

  // Every cut clip again, from a clean slate; failures are counted. A press
  // of the uploads' line.
  const uploadAll = press.at('', async (packId) => {
    busy.value = true
    done.value = 0
    status.value = {}
    let failures = 0
    try {
      for (const index of clipIndexes(false)) {
        const failure = await uploadOne(index, packId)
        if (failure !== null) {
          failures++
          failed(`第${index + 1}首：${failure}`)
        }
      }
      if (failures > 0) throw new Error(`上传失败：${failures} 首上传失败，可重试`)
    } finally {
      busy.value = false
    }
  })

  return { status, busy, done, press, uploadWaiting, uploadAll }
}
