// Wrappers for the sample-library settings: the root folder and its index state.
import { invoke } from '../../native/korval.js'

export const sampleLibraryApi = {
  settings: () => invoke('sample_library_settings', {}),
  pickRoot: () => invoke('pick_sample_library_root', {}),
  setRoot: (root) => invoke('set_sample_library_root', { root }),
  indexLibrary: (root, incremental) =>
    invoke('index_sample_library', { root, incremental: Boolean(incremental) }),
  loadIndex: () => invoke('load_sample_index', {}),
}
