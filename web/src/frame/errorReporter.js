// The page's one error sink: a short, redacted description of each error goes
// to the studio server. Reporting never throws and never shows anything.
import { getActivePinia } from 'pinia'
import { SERVER_BASE_URL } from '../native/korval.js'
import { appApi } from './api/appApi.js'
import { useAuthStore } from './stores/auth.js'

const DEDUP_WINDOW_MS = 300_000
const DEDUP_PRUNE_ABOVE = 200

export function cut(text, limit) {
  const s = String(text ?? '')
  return s.length <= limit ? s : s.slice(0, limit) + '…'
}

export function redact(text) {
  return String(text ?? '')
    .replace(/Bearer\s+[A-Za-z0-9._-]+/gi, 'Bearer [redacted]')
    .replace(/(password|passwd|token|authorization)\s*[:=]\s*["']?[^"'&\s]+/gi, '$1=[redacted]')
}

export function fingerprint(message, stack) {
  const text =
    message +
    '\n' +
    String(stack ?? '')
      .split('\n')
      .slice(0, 4)
      .join('\n')
  let h = 0
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0
  return 'e' + (h >>> 0).toString(16)
}

function currentToken() {
  try {
    if (!getActivePinia()) return ''
    return useAuthStore().token || ''
  } catch {
    return ''
  }
}

function defaultRoute() {
  return typeof location === 'undefined' ? '' : location.pathname + location.hash
}

function defaultUserAgent() {
  return typeof navigator === 'undefined' ? '' : navigator.userAgent || ''
}

export function createErrorReporter({
  send = (url, init) => fetch(url, init),
  getVersion = appApi.getVersion,
  getToken = currentToken,
  now = () => Date.now(),
} = {}) {
  const lastSent = new Map()
  let versionPromise = null

  function version() {
    if (!versionPromise) {
      versionPromise = Promise.resolve()
        .then(getVersion)
        .then((v) => String(v))
        .catch(() => 'unknown')
    }
    return versionPromise
  }

  function accept(fp) {
    const t = now()
    const last = lastSent.get(fp)
    if (last !== undefined && t - last < DEDUP_WINDOW_MS) return false
    lastSent.set(fp, t)
    if (lastSent.size > DEDUP_PRUNE_ABOVE) {
      for (const [key, time] of lastSent) if (t - time > DEDUP_WINDOW_MS) lastSent.delete(key)
    }
    return true
  }

  async function deliver(report, message, stack, fp) {
    const appVersion = await version()
    const token = getToken()
    const body = {
      source: report.source,
      message,
      stack,
      info: redact(cut(report.info ?? '', 500)),
      route: cut(report.route ?? defaultRoute(), 300),
      app_version: appVersion,
      platform: cut(defaultUserAgent(), 240),
      fingerprint: fp,
    }
    const headers = { 'Content-Type': 'application/json', Accept: 'application/json' }
    if (token) headers.Authorization = 'Bearer ' + token
    await send(SERVER_BASE_URL + '/api/veltrane/client-error', {
      method: 'POST',
      headers,
      body: JSON.stringify(body),
      keepalive: true,
    })
  }

  function reportClientError(report) {
    try {
      const message = redact(cut(report.message || 'unknown error', 800))
      const stack = redact(cut(report.stack ?? '', 4000))
      const fp = fingerprint(message, stack)
      if (!accept(fp)) return
      deliver(report, message, stack, fp).catch(() => {})
    } catch {
      // A report that cannot be built is lost.
    }
  }

  function reportError(source, thrown, info = '') {
    const err = thrown instanceof Error ? thrown : new Error(thrown == null ? 'unknown' : String(thrown))
    reportClientError({
      source,
      message: err.message || String(thrown),
      stack: err.stack || '',
      info: String(info ?? ''),
    })
  }

  function reportWindowError(event) {
    const err = event?.error instanceof Error ? event.error : new Error(event?.message || 'window error')
    const stack = err.stack || [event?.filename || '', event?.lineno || 0, event?.colno || 0].join(':')
    reportClientError({ source: 'window', message: err.message, stack, info: 'window.error' })
  }

  return { reportClientError, reportError, reportWindowError }
}

const shared = createErrorReporter()

export const reportClientError = shared.reportClientError
export const reportError = shared.reportError

// Routes the application's and the window's error hooks to the reporter.
export function installErrorHooks(app, target = window, reporter = shared) {
  app.config.errorHandler = (err, _instance, info) => {
    console.error('[KORVAL]', info, err)
    reporter.reportError('vue', err, info)
  }
  target.addEventListener('error', (event) => reporter.reportWindowError(event))
  target.addEventListener('unhandledrejection', (event) =>
    reporter.reportError('promise', event.reason, 'unhandledrejection'),
  )
}
