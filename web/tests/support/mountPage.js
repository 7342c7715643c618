// Mounts one page with a fresh store and a router over the real route table
// (without the guard), the way the studio layout shows it.
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import { routes } from '../../src/frame/routes.js'
import { useAuthStore } from '../../src/frame/stores/auth.js'

// Navigations a test started (a click on a link or a card) load the next
// page's lazy chunk. One still loading when the file's environment is torn
// down fails the whole run, so every test waits for its own before it ends.
const navigations = new Set()
afterEach(async () => {
  await Promise.allSettled([...navigations])
  navigations.clear()
})

function trackNavigations(router) {
  for (const method of ['push', 'replace']) {
    const navigate = router[method].bind(router)
    router[method] = (...args) => {
      const done = navigate(...args)
      navigations.add(done)
      return done
    }
  }
  return router
}

export async function mountPage(component, { path = '/studio/dashboard', auth = {}, errorHandler } = {}) {
  const pinia = createPinia()
  setActivePinia(pinia)
  Object.assign(useAuthStore(), { token: 'tok', username: 'mia', hydrated: true, ...auth })
  const router = trackNavigations(createRouter({ history: createMemoryHistory(), routes }))
  await router.push(path)
  await router.isReady()
  const wrapper = mount(component, {
    global: {
      plugins: [pinia, router],
      config: errorHandler ? { errorHandler } : {},
    },
    attachTo: document.body,
  })
  return { wrapper, router, auth: useAuthStore() }
}
