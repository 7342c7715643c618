// Boot: the application, its error hooks, the store library, the router, then
// the mount. The router's first navigation runs the guard.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './frame/App.vue'
import { installErrorHooks } from './frame/errorReporter.js'
import { createAppRouter, logNavigationFailures } from './frame/router.js'
// The page's own fonts travel with it (no font host is asked, offline or
// not): DM Sans with its optical sizes, Syne for headings in the weights the
// page uses. Chinese text falls to the system's Noto Sans CJK, which the
// set-up installs.
import '@fontsource-variable/dm-sans/opsz.css'
import '@fontsource-variable/dm-sans/opsz-italic.css'
import '@fontsource/syne/600.css'
import '@fontsource/syne/700.css'
import '@fontsource/syne/800.css'
import './styles/main.css'

const app = createApp(App)
installErrorHooks(app)
app.use(createPinia())
const router = createAppRouter()
logNavigationFailures(router)
app.use(router)
app.mount('#app')
