import { createRouter, createWebHashHistory } from 'vue-router'
import { routes } from './routes.js'
import { installNavigationGuard } from './guard.js'
import { useAuthStore } from './stores/auth.js'

export function createAppRouter(history = createWebHashHistory()) {
  const router = createRouter({ history, routes })
  installNavigationGuard(router, useAuthStore)
  return router
}

export function logNavigationFailures(router) {
  // A page chunk that cannot be loaded fails its navigation; the current page stays.
  router.onError((err) => console.error('[KORVAL] navigation failed', err))
}
