// Wrappers for the program's own commands the frame uses: its version and
// the remembered session in the configuration file.
import { invoke, takeEarlyAnswer } from '../../native/korval.js'

export const appApi = {
  getVersion: () => invoke('get_version', {}),
  // The shell asks load_config itself as the document starts, so the answer
  // is on its way while the page's scripts load: the page's first ask takes
  // that answer, later ones go to the program.
  loadConfig: () => takeEarlyAnswer('load_config') ?? invoke('load_config', {}),
  saveConfig: (token, username) => invoke('save_config', { token, username }),
}
