// Wrappers of the shell's small file commands used by the audio and MIDI
// pages. Byte payloads go as a typed array: the bridge sends them raw.
import { invoke } from '../../native/korval.js'

const asBytes = (data) => (data instanceof Uint8Array ? data : Uint8Array.from(data ?? []))

export const fileApi = {
  listAudioFilesInDir: (dir) => invoke('list_audio_files_in_dir', { dir }),
  writeFileBytes: (filePath, data) => invoke('write_file_bytes', { filePath, data: asBytes(data) }),
  pickSaveMidiPath: (suggestedName) =>
    invoke('pick_save_midi_path', { suggestedName: String(suggestedName ?? '') }),
  sendMidiToFl: (data, fileName) => invoke('send_midi_to_fl', { data: asBytes(data), fileName }),
}
