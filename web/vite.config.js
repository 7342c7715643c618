import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The build output is embedded into the program; every reference stays
// relative so the page works under the program's own origin.
export default defineConfig({
  base: './',
  plugins: [vue()],
  define: {
    __KORVAL_SERVER_URL__: JSON.stringify(process.env.KORVAL_SERVER_URL || 'http://127.0.0.1:18080'),
  },
  build: {
    outDir: process.env.KORVAL_WEB_OUT || 'dist',
    emptyOutDir: true,
    // Inline assets would need data: scripts; keep every file a real file.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.js', 'tests/**/*.test.js'],
  },
})
