// The sample-library root the arrangement tools read, and its index state.
import { reactive } from 'vue'
import { sampleLibraryApi } from '../../../frame/api/sampleLibraryApi.js'
import { usePressPlace } from '../../../frame/pressError.js'

// What the page shows when the settings cannot be read; the native side
// reports the same default while no root is configured.
export const DEFAULT_SAMPLE_ROOT = '~/音色库'

export function createSampleLibrary() {
  const state = reactive({ root: '', indexed: false, picking: false })
  // The card's error line: a choice that went through clears a failed one.
  const press = usePressPlace()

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

  const pick = press.at('', async () => {
    state.picking = true
    try {
      const chosen = await sampleLibraryApi.pickRoot()
      if (chosen === null || chosen === undefined) return
      show(await sampleLibraryApi.setRoot(chosen))
    } finally {
      state.picking = false
    }
  })

  return { state, press, read, pick }
}
