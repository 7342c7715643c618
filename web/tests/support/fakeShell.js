// A stand-in for window.__KORVAL__, the boundary to the native side. Each
// command answers from a handler: a returned value resolves, a thrown value
// (a string, as the native side rejects) rejects.
import { vi } from 'vitest'

export function installFakeShell(handlers = {}) {
  const calls = []
  const listeners = new Map()
  const shell = {
    handlers,
    calls,
    invoke: vi.fn(async (cmd, args) => {
      calls.push({ cmd, args })
      const h = shell.handlers[cmd]
      if (!h) throw `unknown command ${cmd}`
      return h(args)
    }),
    listen: vi.fn(async (event, handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set())
      listeners.get(event).add(handler)
      return () => listeners.get(event).delete(handler)
    }),
    localFileUrl: (p) => 'korval-asset://localhost' + p,
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h({ event, payload })
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
  }
  window.__KORVAL__ = shell
  return shell
}

export function removeFakeShell() {
  delete window.__KORVAL__
}

// Lets pending promise callbacks run.
export async function flush(times = 5) {
  for (let i = 0; i < times; i++) await new Promise((r) => setTimeout(r, 0))
}
