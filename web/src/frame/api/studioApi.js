// One wrapper per command of the studio server client and its dialogs. A
// wrapper names the argument keys the native side reads and returns the
// command's promise unchanged: callers decide what to show on failure.
import { invoke } from '../../native/korval.js'
import { orNull, trimmedOrNull } from './normalize.js'

export const studioApi = {
  login: (username, password) => invoke('login', { username, password }),
  logout: (token) => invoke('logout', { token }),
  heartbeat: (token) => invoke('studio_heartbeat', { token }),
  getMe: (token) => invoke('get_me', { token }),
  getPacks: (token) => invoke('get_packs', { token }),
  getPack: (token, id) => invoke('get_pack', { token, id }),
  savePack: (token, data) => invoke('save_pack', { token, data }),
  pickImageFile: () => invoke('pick_image_file', {}),
  uploadCover: (token, filePath) => invoke('upload_cover', { token, filePath }),
  parseTracksFromArchive: () => invoke('parse_tracks_from_archive', {}),
  parseTracksFromFolder: () => invoke('parse_tracks_from_folder', {}),
  generatePreviews: (folderPath, startSec, durationSec, outputDir) =>
    invoke('generate_previews', { folderPath, startSec, durationSec, outputDir: trimmedOrNull(outputDir) }),
  pickDirectory: (title) => invoke('pick_directory', { title: orNull(title) }),
  openPath: (path) => invoke('open_path', { path }),
  deleteClipFiles: (dir, files) => invoke('delete_clip_files', { dir: trimmedOrNull(dir), files }),
  readFileAsBase64: (filePath) => invoke('read_file_base64', { filePath }),
  uploadPreview: (token, filePath, packId, trackIndex) =>
    invoke('upload_preview', { token, filePath, packId, trackIndex }),
  deletePack: (token, id) => invoke('delete_pack', { token, id }),
  submitPack: (token, id) => invoke('submit_pack', { token, id }),
  getCategories: (token) => invoke('get_categories', { token }),
  checkUpdate: () => invoke('check_update', {}),
  applyUpdate: (installerPath) => invoke('apply_update', { installerPath }),
  applyFileUpdate: (manifestUrl) => invoke('apply_file_update', { manifestUrl }),
  downloadUpdate: (downloadUrl) => invoke('download_update', { downloadUrl }),
  checkFfmpeg: () => invoke('check_ffmpeg', {}),
}
