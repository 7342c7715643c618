// Stand-ins for the web view's audio: a web audio context whose decoder
// answers with buffers of the lengths a test names per file, and a media
// element that plays data addresses.
import { vi } from 'vitest'

export class FakeAudioContext {
  static lengths = new Map()
  static gates = new Map()
  static instances = []
  constructor() {
    this.state = 'running'
    this.currentTime = 0
    this.closed = false
    this.sources = []
    FakeAudioContext.instances.push(this)
  }
  // The test's fetch answers with the path's text as the file's bytes.
  async decodeAudioData(data) {
    const name = new TextDecoder().decode(data)
    if (FakeAudioContext.gates.has(name)) await FakeAudioContext.gates.get(name)
    const seconds = FakeAudioContext.lengths.get(name)
    if (seconds === undefined) throw new DOMException('Decoding failed', 'EncodingError')
    const samples = new Float32Array(Math.max(1, Math.round(seconds * 100))).map((_, i) => Math.sin(i / 3))
    return { duration: seconds, getChannelData: () => samples }
  }
  createBufferSource() {
    const source = { connect() {}, start: vi.fn(), stop: vi.fn(), onended: null }
    this.sources.push(source)
    return source
  }
  createGain() {
    return { gain: { value: 1, setTargetAtTime() {} }, connect() {} }
  }
  get destination() {
    return {}
  }
  close() {
    this.closed = true
  }
  suspend() {
    this.state = 'suspended'
    return Promise.resolve()
  }
}

// A playable buffer made from samples: it records the pieces copied in.
export class FakeAudioBuffer {
  constructor({ numberOfChannels, length, sampleRate }) {
    this.numberOfChannels = numberOfChannels
    this.length = length
    this.sampleRate = sampleRate
    this.duration = length / sampleRate
    this.channels = Array.from({ length: numberOfChannels }, () => new Float32Array(length))
    this.pieces = []
  }
  copyToChannel(source, channel, offset) {
    this.pieces.push(source.length)
    this.channels[channel].set(source, offset)
  }
  getChannelData(channel) {
    return this.channels[channel]
  }
}

// fetch of korval-asset:// addresses: the path's text as the body, 404 for
// paths containing "missing".
export function installAudioFakes(lengths = {}) {
  FakeAudioContext.lengths = new Map(Object.entries(lengths))
  FakeAudioContext.gates = new Map()
  FakeAudioContext.instances = []
  window.AudioContext = FakeAudioContext
  window.AudioBuffer = FakeAudioBuffer
  const fetched = []
  globalThis.fetch = vi.fn(async (url) => {
    fetched.push(url)
    const path = decodeURIComponent(String(url).replace('korval-asset://localhost', ''))
    if (path.includes('missing'))
      return { ok: false, status: 404, arrayBuffer: async () => new ArrayBuffer(0) }
    return { ok: true, status: 200, arrayBuffer: async () => new TextEncoder().encode(path).buffer }
  })
  FakeMediaElement.instances = []
  window.Audio = FakeMediaElement
  return { fetched }
}

export function removeAudioFakes() {
  delete window.AudioContext
  delete window.AudioBuffer
  delete window.Audio
}

export class FakeMediaElement extends EventTarget {
  static instances = []
  constructor(src) {
    super()
    this.src = src
    this.paused = true
    FakeMediaElement.instances.push(this)
  }
  async play() {
    this.paused = false
  }
  pause() {
    this.paused = true
  }
  removeAttribute() {}
  finish() {
    this.paused = true
    this.dispatchEvent(new Event('ended'))
  }
}
