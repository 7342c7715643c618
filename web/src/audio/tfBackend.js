// TensorFlow.js on its WebAssembly backend, whose files are the page's own:
// several times faster than the plain script backend for the transcription
// model. Where it cannot start, TensorFlow.js keeps its own choice.
import * as tf from '@tensorflow/tfjs'
import { setWasmPaths } from '@tensorflow/tfjs-backend-wasm'
import plainWasm from '@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm.wasm?url'
import simdWasm from '@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm-simd.wasm?url'

export async function useFastestBackend() {
  try {
    setWasmPaths({ 'tfjs-backend-wasm.wasm': plainWasm, 'tfjs-backend-wasm-simd.wasm': simdWasm })
    tf.env().set('WASM_HAS_MULTITHREAD_SUPPORT', false)
    if (await tf.setBackend('wasm')) return
  } catch {
    // fall through to the default backend
  }
  await tf.ready()
}
