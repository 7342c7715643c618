// Wrappers for the program's own commands the frame uses: its version and
// the remembered session in the configuration file.
import { invoke } from '../../native/korval.js'

export const appApi = {
  getVersion: () => invoke('get_version', {}),
  loadConfig: () => invoke('load_config', {}),
  saveConfig: (token, username) => invoke('save_config', { token, username }),
}
