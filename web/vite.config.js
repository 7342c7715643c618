import { readFileSync, readdirSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

const require = createRequire(import.meta.url)
const basicPitchModelDir = join(dirname(require.resolve('@spotify/basic-pitch/package.json')), 'model')

// The transcription model ships in its npm package; the page serves those
// very files as basic-pitch/model.json and its weight shard.
function basicPitchModel() {
  const files = () => readdirSync(basicPitchModelDir)
  return {
    name: 'korval-basic-pitch-model',
    generateBundle() {
      for (const name of files())
        this.emitFile({
          type: 'asset',
          fileName: `basic-pitch/${name}`,
          source: readFileSync(join(basicPitchModelDir, name)),
        })
    },
    configureServer(server) {
      server.middlewares.use('/basic-pitch/', (req, res, next) => {
        const name = decodeURIComponent((req.url || '').split('?')[0].replace(/^\//, ''))
        if (!files().includes(name)) return next()
        res.setHeader(
          'Content-Type',
          name.endsWith('.json') ? 'application/json' : 'application/octet-stream',
        )
        res.end(readFileSync(join(basicPitchModelDir, name)))
      })
    },
  }
}

// The build output is embedded into the program; every reference stays
// relative so the page works under the program's own origin.
export default defineConfig({
  base: './',
  plugins: [vue(), basicPitchModel()],
  define: {
    __KORVAL_SERVER_URL__: JSON.stringify(process.env.KORVAL_SERVER_URL || 'http://127.0.0.1:18080'),
  },
  worker: {
    format: 'es',
    // The program serves this worker with a policy of its own (its Essentia
    // glue evaluates code); the name is how it knows the file.
    // Each worker is one file: a chunk a worker imported at run time
    // imported the worker's own file back, and the web view evaluated that
    // file a second time in the same worker (a second copy of every module,
    // TensorFlow.js's included, whose message handler replaced the first).
    rolldownOptions: {
      output: { entryFileNames: 'assets/worker-[name]-[hash].js', codeSplitting: false },
    },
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
    // A time limit only stops a test that hangs. `./dev test` runs these
    // files beside the native and end-to-end tests, and on a loaded machine
    // (two cores, or eight shared by several runs) a file's imports alone take
    // tens of seconds: a limit of seconds fails tests that would pass.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    include: ['src/**/*.test.js', 'tests/**/*.test.js'],
  },
})
