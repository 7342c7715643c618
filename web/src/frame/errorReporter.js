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

// Names whose values are secrets wherever they appear as a key: a word
// holding one of these (access_token, refreshToken, client_secret, apiKey…).
const SECRET_KEY = String.raw`[\w-]*(?:password|passwd|token|secret|authorization|api[_-]?key)[\w-]*`

// A secret written as a quoted key and value: JSON ("token":"…"), a script
// or Python object ('Authorization': 'Basic …') or JSON kept as a string
// inside JSON (\"password\":\"…\"). The whole value goes, blanks and escaped
// quotes included; a value the cut ended keeps nothing either.
const QUOTED_SECRETS = [
  new RegExp(String.raw`"(${SECRET_KEY})"(\s*:\s*)(?:"(?:[^"\\]|\\.)*(?:"|$)|[^\s,}\]]+)`, 'gi'),
  new RegExp(String.raw`'(${SECRET_KEY})'(\s*:\s*)(?:'(?:[^'\\]|\\.)*(?:'|$)|[^\s,}\]]+)`, 'gi'),
  new RegExp(String.raw`\\"(${SECRET_KEY})\\"(\s*:\s*)\\"(?:(?!\\").)*(?:\\"|$)`, 'gi'),
]
const QUOTED_REPLACEMENTS = ['"$1"$2"[redacted]"', "'$1'$2'[redacted]'", '\\"$1\\"$2\\"[redacted]\\"']

// key=value and key: value, as in a query string or a log line. A quoted
// value goes whole, up to its closing quote.
const PLAIN_SECRET = new RegExp(
  String.raw`(password|passwd|token|secret|authorization|api[_-]?key)\s*[:=]\s*(?:"[^"]*(?:"|$)|'[^']*(?:'|$)|[^"'&\s]+)`,
  'gi',
)

// Tokens with no name before them: a JWT (three Base64URL parts, the first
// an encoded JSON object, "eyJ"), and any run of letters, digits, "-" and
// "_" that holds 24 or more letters and digits in a row with both kinds
// among them. Random session tokens, keys and Base64URL or hexadecimal
// secrets look like that; the words, paths, file names and short ids a
// report should keep do not. A long hash or identifier may go too; a report
// loses little by that.
const JWT = /\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*/g
const WORD_RUN = /(?<![A-Za-z0-9_-])[A-Za-z0-9_-]+={0,2}/g
const MIXED_PIECE = /[A-Za-z0-9]{24,}/g

function looksOpaque(run) {
  return (run.match(MIXED_PIECE) ?? []).some((piece) => /[0-9]/.test(piece) && /[A-Za-z]/.test(piece))
}

export function redact(text) {
  let s = String(text ?? '')
  QUOTED_SECRETS.forEach((re, i) => (s = s.replace(re, QUOTED_REPLACEMENTS[i])))
  return s
    .replace(/Bearer\s+[A-Za-z0-9._-]+/gi, 'Bearer [redacted]')
    .replace(/\bBasic\s+[A-Za-z0-9+/]{8,}={0,2}/g, 'Basic [redacted]')
    .replace(PLAIN_SECRET, '$1=[redacted]')
    .replace(JWT, '[redacted]')
    .replace(WORD_RUN, (run) => (looksOpaque(run) ? '[redacted]' : run))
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
