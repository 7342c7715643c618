// The basic-pitch model files shipped by its npm package, handed to
// TensorFlow.js directly (Node has no page to fetch them from).
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'

const require = createRequire(import.meta.url)
const dir = join(dirname(require.resolve('@spotify/basic-pitch/package.json')), 'model')

export function basicPitchModelHandler() {
  return {
    async load() {
      const json = JSON.parse(readFileSync(join(dir, 'model.json'), 'utf8'))
      const manifest = json.weightsManifest[0]
      const bin = readFileSync(join(dir, manifest.paths[0]))
      return {
        modelTopology: json.modelTopology,
        format: json.format,
        generatedBy: json.generatedBy,
        convertedBy: json.convertedBy,
        signature: json.signature,
        weightSpecs: manifest.weights,
        weightData: bin.buffer.slice(bin.byteOffset, bin.byteOffset + bin.byteLength),
      }
    },
  }
}

// What the page's audio decoder gives, for samples made in a test.
export function audioBufferOf(channels, sampleRate) {
  return {
    sampleRate,
    numberOfChannels: channels.length,
    length: channels[0].length,
    duration: channels[0].length / sampleRate,
    getChannelData: (c) => channels[c],
  }
}
