import { createApp } from 'vue'
import App from './frame/App.vue'
import './styles/main.css'

createApp(App).mount('#app')
