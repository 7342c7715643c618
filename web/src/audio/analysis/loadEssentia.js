// Loads Essentia's WebAssembly build once per worker. The .wasm file is one
// of the page's own files; the loader is told where it is, or is handed its
// bytes where there is no fetch of page files (tests).
import EssentiaWASM from 'essentia.js/dist/essentia-wasm.web.js'
import Essentia from 'essentia.js/dist/essentia.js-core.es.js'

// The web build looks for document.currentScript while it starts; a worker
// has no document, so it gets an empty one.
function prepareWorkerScope() {
  if (typeof document === 'undefined') globalThis.document = { currentScript: null }
  if (typeof window === 'undefined' && typeof importScripts !== 'function') globalThis.window = globalThis
}

export function essentiaLoader({ wasmUrl, wasmBinary } = {}) {
  let pending = null
  return () => {
    if (!pending) {
      prepareWorkerScope()
      const options = wasmBinary ? { wasmBinary } : { locateFile: () => wasmUrl }
      pending = EssentiaWASM(options).then((module) => new Essentia(module))
      pending.catch(() => (pending = null))
    }
    return pending
  }
}
