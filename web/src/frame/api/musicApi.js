// One wrapper per command of music publishing and its dialogs, naming the
// argument keys the native side reads.
import { invoke } from '../../native/korval.js'
import { nonEmptyOrNull } from './normalize.js'

export const musicApi = {
  readAudioMeta: (filePath) => invoke('music_read_audio_meta', { filePath }),
  getGenres: (token) => invoke('music_get_genres', { token }),
  getMyMusic: (token, page, status) => invoke('music_get_my_music', { token, page, status }),
  uploadCover: (token, filePath) => invoke('music_upload_cover', { token, filePath }),
  getUploadStatus: (token, fileId, totalChunks) =>
    invoke('music_get_upload_status', { token, fileId, totalChunks }),
  uploadAudioChunk: (token, filePath, chunkIndex, totalChunks, fileId) =>
    invoke('music_upload_audio_chunk', { token, filePath, chunkIndex, totalChunks, fileId }),
  mergeChunks: (token, fileId, filename, fastMode) =>
    invoke('music_merge_chunks', { token, fileId, filename, fastMode: fastMode ?? false }),
  uploadAudioDirect: (token, filePath) => invoke('music_upload_audio_direct', { token, filePath }),
  uploadCoverBase64Direct: (token, coverBase64, filename) =>
    invoke('music_upload_cover_base64_direct', { token, coverBase64, filename }),
  uploadAudioFile: (token, filePath) => invoke('music_upload_audio_file', { token, filePath }),
  batchProcessAudio: (token, files) => invoke('music_batch_process_audio', { token, files }),
  submitBatch: (token, data) => invoke('music_submit_batch', { token, data }),
  submitOriginal: (token, data) => invoke('music_submit_original', { token, data }),
  submitOriginalIsrc: (token, trackId, data) =>
    invoke('music_submit_original_isrc', { token, trackId, data }),
  uploadStems: (token, filePath) => invoke('music_upload_stems', { token, filePath }),
  uploadAuthFile: (token, filePath) => invoke('music_upload_auth_file', { token, filePath }),
  calcChunks: (filePath) => invoke('music_calc_chunks', { filePath }),
  pickAudioFiles: () => invoke('pick_audio_files', {}),
  pickZipFile: () => invoke('pick_zip_file', {}),
  pickAuthFile: () => invoke('pick_auth_file', {}),
  pickProofFiles: () => invoke('pick_proof_files', {}),
  pickCoverImage: () => invoke('pick_image_file', {}),
  contractGenerateBatch: (token, publishType, partnerSiteIds, worksList, options) =>
    invoke('contract_generate_batch', {
      token,
      publishType,
      partnerSiteIds,
      worksList,
      contractScene: nonEmptyOrNull(options?.contractScene),
      trackType: nonEmptyOrNull(options?.trackType),
      saleType: nonEmptyOrNull(options?.saleType),
    }),
  contractConfirmBatch: (token, contractIds) => invoke('contract_confirm_batch', { token, contractIds }),
  contractPollStatus: (token, contractId) => invoke('contract_poll_status', { token, contractId }),
  contractGetPartnerSites: (token) => invoke('contract_get_partner_sites', { token }),
  contractPendingTransfer: async (token) => {
    const list = await invoke('contract_pending_transfer', { token })
    return Array.isArray(list) ? list : []
  },
  contractFetchHtml: (token, contractId) => invoke('contract_fetch_html_async', { token, contractId }),
}
