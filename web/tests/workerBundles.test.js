// The page's workers as the program serves them (the build folder's
// web-dist): each is one file. A worker that imported a chunk at run time
// had its own file imported back by that chunk, and the web view evaluated
// it a second time in the same worker: two copies of every module, the
// second one's message handler in place of the first, so the transcription's
// readied model sat in a copy no run used.
import { existsSync, readdirSync, readFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
const assets = join(process.env.KORVAL_BUILD_DIR || join(ROOT, 'build'), 'web-dist', 'assets')

describe('worker files', () => {
  it('import no other script of the page', () => {
    if (!existsSync(assets)) throw new Error(`${assets} is missing: build the page first (./dev test)`)
    const workers = readdirSync(assets).filter((f) => /^worker-.*\.js$/.test(f))
    expect(workers.length).toBeGreaterThan(0)
    for (const name of workers) {
      const text = readFileSync(join(assets, name), 'utf8')
      expect(text.match(/["'`]\.{1,2}\/[^"'`]+\.js["'`]/g) ?? [], name).toEqual([])
    }
  })
})
