// TensorFlow.js on its WebAssembly backend, whose files are the page's own:
// several times faster than the plain script backend for the transcription
// model, and it keeps the work off the GPU path whose shader compilation
// holds the page for seconds. Where it cannot start, TensorFlow.js keeps its
// own choice. On the WebAssembly backend the tensor copies the model's
// harmonic stacking makes go through plain loops (tfCopyKernels.js).
import * as tf from '@tensorflow/tfjs'
import { setWasmPaths } from '@tensorflow/tfjs-backend-wasm'
import plainWasm from '@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm.wasm?url'
import simdWasm from '@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm-simd.wasm?url'
import threadedWasm from '@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm-threaded-simd.wasm?url'
import { installCopyKernels } from './tfCopyKernels.js'

export async function useFastestBackend() {
  try {
    setWasmPaths({
      'tfjs-backend-wasm.wasm': plainWasm,
      'tfjs-backend-wasm-simd.wasm': simdWasm,
      'tfjs-backend-wasm-threaded-simd.wasm': threadedWasm,
    })
    if (await tf.setBackend('wasm')) {
      installCopyKernels()
      return
    }
  } catch {
    // fall through to the default backend
  }
  await tf.ready()
}
