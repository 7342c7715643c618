// Getting a score out of the page: a browser download, or the native
// hand-off that opens the file in FL Studio.
import { isInsideShell } from '../native/korval.js'
import { fileApi } from '../frame/api/fileApi.js'
import { estimateBpm, midiFileName, writeMidiFile } from './midiFile.js'

export function downloadMidi(score, name, options = {}) {
  const fileName = midiFileName(name)
  const bpm = Number(options.bpm) > 0 ? Number(options.bpm) : estimateBpm(score)
  const bytes = writeMidiFile(score, { ...options, bpm })
  const url = URL.createObjectURL(new Blob([bytes], { type: 'audio/midi' }))
  const a = document.createElement('a')
  a.href = url
  a.download = fileName
  document.body.appendChild(a)
  a.click()
  a.remove()
  setTimeout(() => URL.revokeObjectURL(url), 10000)
  return { fileName, bytes: bytes.length, bpm }
}

export async function sendMidiToFl(score, name, options = {}) {
  if (!score?.instruments?.length) throw new Error('没有可发送的 MIDI')
  const fileName = midiFileName(name)
  const bpm = options.bpm ?? score.bpm
  const gridDiv = options.gridDiv !== undefined ? options.gridDiv : score.bpm ? 4 : undefined
  if (!isInsideShell()) {
    downloadMidi(score, name, { bpm, gridDiv })
    return '浏览器已下载 MIDI，请拖进 FL'
  }
  const bytes = writeMidiFile(score, { bpm, gridDiv })
  return fileApi.sendMidiToFl(bytes, fileName)
}
