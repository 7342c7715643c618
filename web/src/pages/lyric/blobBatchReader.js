// Reads the bytes of many small Blobs a few loads at a time. A picture a
// worker makes is a Blob the web view keeps outside the page; each read of
// one is a load of its own through the web view's other processes, and
// those loads, one a frame, cost the export more of the machine than the
// bytes they carry. Blobs joined into one are read by one load.
//
// add(blob) answers a promise of the blob's bytes. Blobs wait until `batch`
// of them have come, or until flush(): the caller flushes when no more are
// on their way, so none waits for ever.
export function createBlobBatchReader({ batch = 8, onError = (e) => e } = {}) {
  let pending = []
  const flush = () => {
    if (!pending.length) return
    const taken = pending
    pending = []
    new Blob(taken.map((p) => p.blob)).arrayBuffer().then(
      (all) => {
        let at = 0
        for (const { blob, resolve } of taken) {
          resolve(new Uint8Array(all, at, blob.size))
          at += blob.size
        }
      },
      (e) => {
        const error = onError(e)
        for (const { reject } of taken) reject(error)
      },
    )
  }
  return {
    add(blob) {
      const bytes = new Promise((resolve, reject) => pending.push({ blob, resolve, reject }))
      if (pending.length >= batch) flush()
      return bytes
    },
    flush,
  }
}
