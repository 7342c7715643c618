// How an update download is shown: byte counts, the transfer speed and the
// smoothed speed estimate fed with each progress event.

const KIB = 1024
const MIB = 1024 * 1024

export function formatBytes(bytes) {
  const n = Number(bytes) || 0
  if (n < KIB) return `${n} B`
  if (n < MIB) return `${(n / KIB).toFixed(1)} KB`
  return `${(n / MIB).toFixed(1)} MB`
}

export function formatSpeed(bytesPerSecond) {
  const n = Number(bytesPerSecond) || 0
  if (n < 1) return '测速中'
  if (n < KIB) return `${n.toFixed(0)} B/s`
  if (n < MIB) return `${(n / KIB).toFixed(1)} KB/s`
  return `${(n / MIB).toFixed(2)} MB/s`
}

// Events closer together than this say more about the event loop than
// about the line, so they are not measured.
const MIN_INTERVAL_S = 0.35

// `now` gives monotonic milliseconds.
export function createSpeedEstimator(now = () => performance.now()) {
  let speed = 0
  let refBytes = 0
  let refTime = 0

  function reset() {
    speed = 0
    refBytes = 0
    refTime = 0
  }

  // Takes the downloaded byte count of one event; returns the speed in
  // bytes per second.
  function feed(bytes) {
    const t = now()
    if (refTime === 0) {
      refBytes = bytes
      refTime = t
      return speed
    }
    const dt = (t - refTime) / 1000
    if (dt < MIN_INTERVAL_S) return speed
    if (bytes >= refBytes) {
      const rate = (bytes - refBytes) / dt
      speed = speed === 0 ? rate : 0.65 * speed + 0.35 * rate
    }
    // A count that went back (a new download) only moves the reference.
    refBytes = bytes
    refTime = t
    return speed
  }

  return {
    reset,
    feed,
    get speed() {
      return speed
    },
  }
}
