// Whether the user has put away the notice that local files cannot be
// played: kept for the run, so it is said once.
import { reactive } from 'vue'

export const localFilesNotice = reactive({ dismissed: false })
