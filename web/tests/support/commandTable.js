// Reads the dispatcher's command table, the authority for command names and
// argument keys, from the native source.
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const TABLE_PATH = resolve(dirname(fileURLToPath(import.meta.url)), '../../../src/commands/command_table.cpp')

export function readCommandTable() {
  const text = readFileSync(TABLE_PATH, 'utf8')
  const table = new Map()
  // A row may be wrapped over several lines.
  const row = /^\s*\{"([^"]+)",\s*\d+,\s*M::\w+,\s*(?:true|false),\s*\{\{([\s\S]*?)\}\},\s*"[^"]*"\},\s*$/gm
  for (const m of text.matchAll(row)) {
    const args = [...m[2].matchAll(/\{"(\w+)", K::(\w+)\}/g)].map((a) => ({ key: a[1], kind: a[2] }))
    table.set(m[1], args)
  }
  return table
}
