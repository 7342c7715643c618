// The ACE-Step reference upload: the native side converts the song and
// sends it to the generation node the server names.
import { invoke } from '../../native/korval.js'

export const aceApi = {
  uploadSource: (token, filePath) => invoke('ace_upload_source', { token, filePath }),
}
