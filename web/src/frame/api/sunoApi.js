// The native commands of the generation page: Suno uploads, saving
// generated audio, and the file pickers it uses.
import { invoke } from '../../native/korval.js'

export const sunoApi = {
  uploadAudioFile: (apiKey, filePath) => invoke('suno_upload_audio_file', { apiKey, filePath }),
  downloadAudioToPath: (audioUrl, filePath) => invoke('download_audio_to_path', { audioUrl, filePath }),
  pickSaveAudioPath: (suggestedName) =>
    invoke('pick_save_audio_path', { suggestedName: String(suggestedName ?? '') }),
  pickAudioFiles: () => invoke('pick_audio_files', {}),
  pickImageFile: () => invoke('pick_image_file', {}),
  pickVideoFile: () => invoke('pick_video_file', {}),
}
