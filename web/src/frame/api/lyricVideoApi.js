// One wrapper per command of the lyric video page, and its three events.
// Recording bytes go as a typed array: the bridge sends them raw.
import { invoke, listen } from '../../native/korval.js'

const asBytes = (data) => (data instanceof Uint8Array ? data : Uint8Array.from(data ?? []))

export const lyricVideoApi = {
  pickAudioFiles: () => invoke('pick_audio_files', {}),
  pickFootageFiles: () => invoke('pick_footage_files', {}),
  pickImageFile: () => invoke('pick_image_file', {}),
  pickSaveVideoPath: (suggestedName) =>
    invoke('pick_save_video_path', { suggestedName: String(suggestedName ?? '') }),
  run: (inputPath) => invoke('lyric_video_run', { inputPath }),
  indexFootage: (paths) => invoke('index_footage', { paths: [...paths] }),
  // audioPath: the song the recording will be muxed with, when known now
  // (it is then encoded while the video is drawn); clips: the picture
  // export's storyboard, composed under the recording as it is drawn.
  exportOpen: (audioPath, clips) =>
    invoke('lyric_export_open', {
      ...(audioPath ? { audioPath } : {}),
      ...(clips?.length ? { clips } : {}),
    }),
  exportWrite: (path, data) => invoke('lyric_export_write', { path, data: asBytes(data) }),
  mux: (webmPath, audioPath, outputPath) => invoke('lyric_video_mux', { webmPath, audioPath, outputPath }),
  pictureExport: (webmPath, audioPath, outputPath, clips) =>
    invoke('lyric_picture_export', { webmPath, audioPath, outputPath, clips }),
}

// Each resolves to the function that stops listening.
export const lyricVideoEvents = {
  onProgress: (handler) => listen('lyric-video-progress', ({ payload }) => handler(payload ?? {})),
  onLine: (handler) => listen('lyric-video-line', ({ payload }) => handler(payload ?? {})),
  onFootageProgress: (handler) => listen('footage-index-progress', ({ payload }) => handler(payload ?? {})),
}
