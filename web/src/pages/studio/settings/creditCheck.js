// The settings page's look at the generation service: whether the studio
// server answers with the creator's credits.
import { reactive } from 'vue'
import { fetchSunoCredits } from '../../ai/sunoCredits.js'

export function createCreditCheck(token) {
  const state = reactive({ checking: false, connected: false, status: '', credits: null })

  async function run() {
    Object.assign(state, { checking: true, connected: false, status: '', credits: null })
    try {
      const t = token()
      if (!t) {
        state.status = '未登录'
        return
      }
      const found = await fetchSunoCredits(t)
      if (found === null) {
        state.status = '主站未就绪'
        return
      }
      state.connected = true
      state.credits = found.credits
    } catch {
      state.status = '连接失败'
    } finally {
      state.checking = false
    }
  }

  return { state, run }
}
