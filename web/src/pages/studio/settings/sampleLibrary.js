// The sample-library root the arrangement tools read, and its index state.
import { reactive } from 'vue'
import { sampleLibraryApi } from '../../../frame/api/sampleLibraryApi.js'

// What the page shows when the settings cannot be read; the native side
// reports the same default while no root is configured.
export const DEFAULT_SAMPLE_ROOT = '~/音色库'

function text(e) {
  return e instanceof Error ? e.message : String(e ?? '')
}

export function createSampleLibrary() {
  const state = reactive({ root: '', indexed: false, picking: false, error: '' })

  function show(settings) {
    state.root = typeof settings?.root === 'string' ? settings.root : ''
    state.indexed = settings?.indexed === true
  }

  async function read() {
    try {
      show(await sampleLibraryApi.settings())
    } catch {
      show({ root: DEFAULT_SAMPLE_ROOT, indexed: false })
    }
  }

  async function pick() {
    state.picking = true
    state.error = ''
    try {
      const chosen = await sampleLibraryApi.pickRoot()
      if (chosen === null || chosen === undefined) return
      show(await sampleLibraryApi.setRoot(chosen))
    } catch (e) {
      state.error = text(e)
    } finally {
      state.picking = false
    }
  }

  return { state, read, pick }
}
