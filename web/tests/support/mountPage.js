// Mounts one page with a fresh store and a router over the real route table
// (without the guard), the way the studio layout shows it.
import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { routes } from '../../src/frame/routes.js'
import { useAuthStore } from '../../src/frame/stores/auth.js'

export async function mountPage(component, { path = '/studio/dashboard', auth = {}, errorHandler } = {}) {
  const pinia = createPinia()
  setActivePinia(pinia)
  Object.assign(useAuthStore(), { token: 'tok', username: 'mia', hydrated: true, ...auth })
  const router = createRouter({ history: createMemoryHistory(), routes })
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
