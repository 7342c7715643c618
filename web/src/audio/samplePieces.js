// Long sample arrays sent to a worker in pieces. Cloning or copying a whole
// decoded song at once (tens of MB) held the page's thread for most of a
// second: a fresh allocation that large is slow to fill, while pieces of a
// megabyte are copied at memory speed and handed over without another copy.
// The worker puts the pieces together in its own memory.
export const PIECE_SAMPLES = 1 << 18

const clock = () => globalThis.performance?.now?.() ?? Date.now()
const turn = () => new Promise((resolve) => setTimeout(resolve, 0))
// The page gets a turn at least this often while pieces are sent.
const TURN_MS = 25

// A channel that is the whole of its own buffer.
const wholeBuffer = (a) => a.byteOffset === 0 && a.byteLength === a.buffer.byteLength

// Posts each channel (at most `limit` samples of it) as pieces, at least one
// a channel; answers how many channels were sent. With `handOver` a channel
// sent whole that owns its buffer is handed over as it is, without a copy:
// the caller keeps nothing of it (its array is left empty).
export async function postInPieces(worker, channels, limit = Infinity, { handOver = false } = {}) {
  let since = clock()
  for (let c = 0; c < channels.length; c++) {
    const source = channels[c]
    const length = Math.min(source.length, limit)
    if (handOver && length === source.length && wholeBuffer(source)) {
      worker.postMessage({ type: 'samples', channel: c, length, offset: 0, samples: source }, [source.buffer])
      continue
    }
    for (let offset = 0; offset === 0 || offset < length; offset += PIECE_SAMPLES) {
      const samples = source.slice(offset, Math.min(length, offset + PIECE_SAMPLES))
      worker.postMessage({ type: 'samples', channel: c, length, offset, samples }, [samples.buffer])
      if (clock() - since > TURN_MS) {
        await turn()
        since = clock()
      }
    }
  }
  return channels.length
}

// Wraps a worker's request handler: pieces are gathered, and a request that
// names `pieces` (the number of channels sent) gets them as its `channels`.
export function receivePieces(handler) {
  let channels = []
  return (msg, ...rest) => {
    if (msg?.type === 'samples') {
      // A channel that came whole is kept as it came.
      if (msg.offset === 0 && msg.samples.length === msg.length) channels[msg.channel] = msg.samples
      else {
        if (!channels[msg.channel] || channels[msg.channel].length !== msg.length)
          channels[msg.channel] = new Float32Array(msg.length)
        channels[msg.channel].set(msg.samples, msg.offset)
      }
      return undefined
    }
    if (msg && Number.isInteger(msg.pieces)) {
      const { pieces, ...request } = msg
      const given = Array.from({ length: pieces }, (_, c) => channels[c] ?? new Float32Array(0))
      channels = []
      return handler({ ...request, channels: given }, ...rest)
    }
    return handler(msg, ...rest)
  }
}
