// Boot: the application, its error hooks, the store library, the router, then
// the mount. The router's first navigation runs the guard.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './frame/App.vue'
import { installErrorHooks } from './frame/errorReporter.js'
import { createAppRouter, logNavigationFailures } from './frame/router.js'
import './styles/main.css'

const app = createApp(App)
installErrorHooks(app)
app.use(createPinia())
const router = createAppRouter()
logNavigationFailures(router)
app.use(router)
app.mount('#app')
