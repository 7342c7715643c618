// The navigation guard: sign-in and admin rights, and the one background
// validation of a remembered session per page life.
import { DEFAULT_AI_TOOL, isAiToolKey } from './aiTools.js'

const SIGNED_IN_LANDINGS = new Set(['/', '/studio', '/studio/'])

export function installNavigationGuard(router, useAuth) {
  let hydration = null
  let validationStarted = false

  async function validateInBackground(auth) {
    await auth.validateSession()
    // The first navigation may still be under way; act on where it lands.
    await router.isReady().catch(() => {})
    const current = router.currentRoute.value
    if (!auth.isLoggedIn && current.meta.requiresAuth) {
      router.replace({ name: 'login' })
    } else if (auth.isLoggedIn && current.meta.requiresAdmin && !auth.isAdmin) {
      router.replace({ name: 'dashboard' })
    }
  }

  router.beforeEach(async (to) => {
    const auth = useAuth()
    if (!hydration) hydration = auth.hydrate().catch(() => {})
    await hydration

    if (!validationStarted && auth.isLoggedIn) {
      validationStarted = true
      validateInBackground(auth).catch(() => {})
    }

    if (to.meta.requiresAuth && !auth.isLoggedIn) return { name: 'login' }
    if (auth.isLoggedIn && to.meta.requiresAdmin && !auth.isAdmin) return { name: 'dashboard' }
    if (auth.isLoggedIn && (to.name === 'login' || SIGNED_IN_LANDINGS.has(to.path)))
      return { name: 'dashboard' }
    if (to.path === '/studio/ai-generate' && !isAiToolKey(to.query.tool)) {
      return { path: to.path, query: { ...to.query, tool: DEFAULT_AI_TOOL }, hash: to.hash }
    }
    return true
  })
}
