// One wrapper per command of local stem separation.
import { invoke } from '../../native/korval.js'
import { orNull } from './normalize.js'

export const stemApi = {
  checkEnv: () => invoke('stem_sep_check_env', {}),
  switchTorch: (backend) => invoke('stem_sep_switch_torch', { backend }),
  warmup: () => invoke('stem_sep_warmup', {}),
  run: (inputPath, model, device) =>
    invoke('stem_sep_run', { inputPath, model: orNull(model), device: orNull(device) }),
}
