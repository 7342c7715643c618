// The page's way to the native side: commands, events and local files. The
// shell publishes window.__KORVAL__ before any page script runs.

function shell() {
  const k = typeof window !== 'undefined' ? window.__KORVAL__ : undefined
  if (!k) throw new Error('本程序的原生接口不可用')
  return k
}

export function invoke(command, args = {}) {
  return shell().invoke(command, args)
}

export function listen(event, handler) {
  return shell().listen(event, handler)
}

export function localFileUrl(path) {
  return shell().localFileUrl(path)
}

export const SERVER_BASE_URL = __KORVAL_SERVER_URL__
