// Wrappers of the shell's small file commands used by the audio and MIDI
// pages. Byte payloads go as a typed array: the bridge sends them raw.
import { invoke } from '../../native/korval.js'

const asBytes = (data) => (data instanceof Uint8Array ? data : Uint8Array.from(data ?? []))

export const fileApi = {
  listAudioFilesInDir: (dir) => invoke('list_audio_files_in_dir', { dir }),
  // A path the user chose in a save dialog: an earlier file there is replaced.
  writeFileBytes: (filePath, data) =>
    invoke('write_file_bytes', { filePath, data: asBytes(data), createNew: false }),
  // A name the page made up: it is created, never put over an earlier file
  // (the command fails with "文件已存在：…" and the page picks another name).
  writeNewFileBytes: (filePath, data) =>
    invoke('write_file_bytes', { filePath, data: asBytes(data), createNew: true }),
  pickSaveMidiPath: (suggestedName) =>
    invoke('pick_save_midi_path', { suggestedName: String(suggestedName ?? '') }),
  sendMidiToFl: (data, fileName) => invoke('send_midi_to_fl', { data: asBytes(data), fileName }),
}
