// Plays one preview clip at a time. A clip is read through the native side
// and played from a data address, so any local path plays the same way.
import { onBeforeUnmount, ref } from 'vue'
import { studioApi } from '../../../frame/api/studioApi.js'

export function useClipPlayer() {
  const playingIndex = ref(null)
  let audio = null
  // A press that is still reading its clip loses to any later press.
  let pressSeq = 0

  function stop() {
    pressSeq++
    if (audio) audio.pause()
    audio = null
    playingIndex.value = null
  }

  async function toggle(index, path) {
    if (!path) return
    if (playingIndex.value === index) {
      stop()
      return
    }
    stop()
    const seq = pressSeq
    try {
      const base64 = await studioApi.readFileAsBase64(path)
      if (seq !== pressSeq) return
      const el = new Audio(`data:audio/mpeg;base64,${base64}`)
      const finished = () => {
        if (audio !== el) return
        audio = null
        playingIndex.value = null
      }
      el.addEventListener('ended', finished)
      el.addEventListener('error', finished)
      await el.play()
      if (seq !== pressSeq) {
        el.pause()
        return
      }
      audio = el
      playingIndex.value = index
    } catch (e) {
      console.error('播放失败', e)
    }
  }

  onBeforeUnmount(stop)
  return { playingIndex, toggle, stop }
}
