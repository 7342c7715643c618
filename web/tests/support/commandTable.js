// Reads the dispatcher's command table, the authority for command names and
// argument keys, as the native build writes it (command_table.json in the
// build folder; KORVAL_BUILD_DIR names another build folder).
import { existsSync, readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../../..')

export function commandTablePath() {
  return resolve(process.env.KORVAL_BUILD_DIR || resolve(ROOT, 'build'), 'command_table.json')
}

// Map of command name -> [{ key, kind }] in reading order.
export function readCommandTable() {
  const path = commandTablePath()
  if (!existsSync(path)) throw new Error(`${path} is missing: build the native side first (./dev test)`)
  const { commands } = JSON.parse(readFileSync(path, 'utf8'))
  return new Map(commands.map((c) => [c.name, c.args]))
}
