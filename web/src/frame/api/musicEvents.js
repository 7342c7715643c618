// The events of music publishing. Each resolves to the function that stops
// listening.
import { listen } from '../../native/korval.js'

// Progress of the direct audio uploads, one MusicUploadProgress per event.
export function onMusicUploadProgress(handler) {
  return listen('music-upload-progress', ({ payload }) => handler(payload ?? {}))
}
