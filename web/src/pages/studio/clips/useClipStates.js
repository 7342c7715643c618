// Clip state per track index ("pending", "ok", "err") and clip paths, and one
// generation run that follows the "preview-done" events while it lasts.
import { computed, onBeforeUnmount, ref } from 'vue'
import { listen } from '../../../native/korval.js'

export function useClipStates() {
  const status = ref({})
  const paths = ref({})
  const finished = computed(() => Object.values(status.value).filter((s) => s !== 'pending').length)
  const ready = computed(() => Object.values(status.value).filter((s) => s === 'ok').length)
  let unlisten = null

  function reset() {
    status.value = {}
    paths.value = {}
  }

  // Clips found beside the sources by a folder read play at once.
  function adoptExisting(previewPaths) {
    for (const [key, path] of Object.entries(previewPaths ?? {})) {
      const index = Number(key)
      status.value[index] = 'ok'
      paths.value[index] = path
    }
  }

  function apply(result) {
    if (!result || typeof result.index !== 'number') return
    status.value[result.index] = result.success ? 'ok' : 'err'
    if (result.success && result.preview_path) paths.value[result.index] = result.preview_path
  }

  function markAll(count, state) {
    const next = {}
    for (let i = 0; i < count; i++) next[i] = state
    status.value = next
  }

  function stopFollowing() {
    const u = unlisten
    unlisten = null
    if (typeof u === 'function') u()
  }

  // Marks every track pending, then runs `call` (the generate_previews
  // command) while its events come in. Resolves with the results, or rejects
  // after marking every track failed.
  async function generate(count, call) {
    paths.value = {}
    markAll(count, 'pending')
    stopFollowing()
    try {
      unlisten = await listen('preview-done', ({ payload }) => apply(payload))
      const results = await call()
      // The result list is the whole truth even if an event went astray.
      if (Array.isArray(results)) results.forEach(apply)
      return results
    } catch (e) {
      markAll(count, 'err')
      throw e
    } finally {
      stopFollowing()
    }
  }

  onBeforeUnmount(stopFollowing)
  return { status, paths, finished, ready, reset, adoptExisting, generate, stopFollowing }
}
