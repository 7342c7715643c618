// The Suno credits shown in the header and the exchange of wallet points
// (KOR分) for more of them.
import { reactive } from 'vue'
import { fetchSunoCreditBalance, fetchSunoCredits } from '../sunoCredits.js'
import { exchangeForSunoCredits } from '../suno/sunoClient.js'
import { clampPacks } from './generateForms.js'

export function createCreditsState(getToken) {
  const credits = reactive({
    credits: null,
    wallet: 0,
    label: '45 KOR分 = 1000 Suno',
    perPack: 1000,
    pointsPerPack: 45,
  })
  async function refreshCredits() {
    const token = getToken()
    if (!token) {
      credits.credits = null
      credits.wallet = 0
      return
    }
    try {
      const state = await fetchSunoCredits(token)
      if (state === null) {
        credits.credits = await fetchSunoCreditBalance(token)
        return
      }
      credits.credits = state.credits
      credits.wallet = state.wallet_balance
      credits.label = state.exchange.label
      credits.perPack = state.exchange.suno_per_pack
      credits.pointsPerPack = state.exchange.kor_per_pack
    } catch {
      credits.credits = null
    }
  }

  const exchange = reactive({ open: false, packs: 1, busy: false, error: '', success: '' })
  function openExchange() {
    Object.assign(exchange, { open: true, packs: 1, error: '', success: '' })
    refreshCredits()
  }
  async function confirmExchange() {
    exchange.packs = clampPacks(exchange.packs)
    exchange.busy = true
    exchange.error = ''
    exchange.success = ''
    try {
      const r = await exchangeForSunoCredits(getToken(), exchange.packs)
      if (!r.ok) exchange.error = r.message || '兑换失败'
      else {
        exchange.success = r.message || '兑换成功'
        if (r.credits !== undefined) credits.credits = r.credits
        if (r.wallet_balance !== undefined) credits.wallet = r.wallet_balance
        await refreshCredits()
      }
    } catch (e) {
      exchange.error = e?.message || '兑换失败'
    } finally {
      exchange.busy = false
    }
  }
  return { credits, exchange, refreshCredits, openExchange, confirmExchange }
}
