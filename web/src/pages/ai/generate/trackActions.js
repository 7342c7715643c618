// What the library rows and the player dock do with a result: play it,
// copy its lyrics or MIDI, export the MIDI or send it to FL Studio, save the
// audio to disk or open it in the browser.
import { nextTick, ref } from 'vue'
import { fileApi } from '../../../frame/api/fileApi.js'
import { openExternalUrl } from '../../../frame/openExternal.js'
import { estimateBpm, midiFileName, writeMidiFile } from '../../../audio/midiFile.js'
import { downloadMidi, sendMidiToFl } from '../../../audio/midiHandoff.js'
import { isDesktopShell } from '../relayFetch.js'
import { audioFileName, CANCELLED, raceSave, saveInBrowser, saveThroughShell } from './audioSave.js'
import { plainError } from './pageToast.js'

export const trackKey = (entry, track, index) => `${entry.id}-${track.id || index}`

// Loads a player that has nothing yet; a source that cannot be loaded (an
// expired link, a file the player cannot read) is "音频加载失败", not the
// engine's own text about an unsupported source.
export function loadMedia(el) {
  return new Promise((resolve, reject) => {
    const done = (ok) => () => {
      el.removeEventListener('loadedmetadata', loaded)
      el.removeEventListener('error', failed)
      if (ok) resolve()
      else reject(new Error('音频加载失败'))
    }
    const loaded = done(true)
    const failed = done(false)
    el.addEventListener('loadedmetadata', loaded)
    el.addEventListener('error', failed)
    el.load()
  })
}

export function createTrackActions({
  selection,
  selectedKey,
  getMedia,
  library,
  toasts,
  logFailure,
  refuse,
}) {
  const { showToast, hideToast } = toasts
  const playing = ref(false)
  const copiedKey = ref('')
  const savingUrl = ref('')
  const midiBusy = ref(false)

  async function play(entry, track, index) {
    try {
      selectedKey.value = trackKey(entry, track, index)
      await nextTick()
      await nextTick()
      let el = getMedia()
      if (!el) {
        await new Promise((r) => setTimeout(r, 50))
        el = getMedia()
      }
      if (!el) return refuse('播放', '底部播放器尚未挂载，请再点一次', '播放器未就绪')
      if (playing.value && !el.paused) return el.pause()
      if (el.readyState === 0) await loadMedia(el)
      await el.play()
    } catch (e) {
      logFailure('播放', '无法播放', e)
    }
  }

  async function copyText(text, label, failure) {
    try {
      await navigator.clipboard.writeText(text)
      copiedKey.value = selectedKey.value
      setTimeout(() => (copiedKey.value = ''), 1800)
    } catch {
      logFailure(label, '失败', new Error(failure))
    }
  }
  const copyLyrics = () =>
    copyText(selection.value.track.lyricsText, '复制歌词', '无法写入剪贴板，请手动选择复制')
  const copyMidi = () =>
    copyText(JSON.stringify(selection.value.track.midiData, null, 2), '复制 MIDI', '无法写入剪贴板')
  function midiEdited(score) {
    if (selection.value) selection.value.track.midiData = score
  }

  async function midiAction(failTitle, work) {
    const midi = selection.value?.track.midiData
    if (!midi?.instruments?.length) return showToast('error', failTitle, '没有可用的 MIDI 音符数据')
    if (midiBusy.value) return
    midiBusy.value = true
    try {
      await work(selection.value.track, midi)
    } finally {
      midiBusy.value = false
    }
  }

  const sendToFl = () =>
    midiAction('无法发送', async (track, midi) => {
      try {
        const msg = await sendMidiToFl(midi, track.title || 'suno-midi', {
          bpm: midi.bpm || estimateBpm(midi),
        })
        showToast('success', '已发送到 FL', String(msg ?? '').split('\n')[0])
      } catch (e) {
        showToast('error', '发送失败', plainError(e))
      }
    })

  // instrumentIndex null: the whole score.
  const exportMidi = (instrumentIndex) =>
    midiAction('无法导出', async (track, midi) => {
      const bpm = estimateBpm(midi)
      const base = track.title || 'suno-midi'
      const name =
        instrumentIndex === null
          ? base
          : `${base}-${midi.instruments[instrumentIndex].name || `track-${instrumentIndex + 1}`}`
      const options = { bpm, instrumentIndex: instrumentIndex ?? undefined }
      try {
        if (isDesktopShell()) {
          const path = await fileApi.pickSaveMidiPath(midiFileName(name))
          if (!path) return hideToast()
          await fileApi.writeFileBytes(path, writeMidiFile(midi, options))
          showToast('success', 'MIDI 已保存', `${midiFileName(name)} · ${bpm} BPM`)
        } else {
          const r = downloadMidi(midi, name, options)
          showToast('success', 'MIDI 已下载', `${r.fileName} · ${bpm} BPM`)
        }
      } catch (e) {
        if (plainError(e).includes('已取消')) hideToast()
        else showToast('error', '导出失败', plainError(e))
      }
    })

  async function saveAudio(entry, track, index) {
    if (savingUrl.value) return
    savingUrl.value = track.downloadUrl
    const name = audioFileName(entry, track, index)
    showToast('info', '正在下载', name, 0)
    try {
      const work = isDesktopShell()
        ? saveThroughShell({
            entry,
            track,
            index,
            name,
            refreshTracks: library.refreshTracks,
            onStage: (stage) =>
              stage === 'saving'
                ? showToast('info', '正在保存', '系统加速下载中（curl）…', 0)
                : showToast('info', '正在刷新链接', '重新获取最新音频地址…', 0),
          })
        : saveInBrowser(track.downloadUrl, name)
      await raceSave(work)
      showToast('success', '保存成功', name)
    } catch (e) {
      if (plainError(e) === CANCELLED) hideToast()
      else showToast('error', '下载失败', plainError(e) || '下载失败', 5200)
    } finally {
      savingUrl.value = ''
    }
  }
  function saveSelected() {
    const s = selection.value
    if (s) saveAudio(s.entry, s.track, s.index)
  }

  async function openInBrowser() {
    const t = selection.value?.track
    const url = t?.downloadUrl || t?.streamUrl
    if (!url) return showToast('error', '无法打开', '没有可用的音频地址')
    try {
      await openExternalUrl(url)
      showToast('info', '已打开浏览器', '若未自动下载，请在浏览器中另存为', 4200)
    } catch (e) {
      showToast('error', '打开失败', plainError(e))
    }
  }

  return {
    playing,
    copiedKey,
    savingUrl,
    midiBusy,
    play,
    copyLyrics,
    copyMidi,
    midiEdited,
    sendToFl,
    exportMidi,
    saveAudio,
    saveSelected,
    openInBrowser,
  }
}
