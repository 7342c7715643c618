// Opens the platform's web site in the system browser through the shell,
// or, outside it, in a new browser window with no way back to this page.
import { SERVER_BASE_URL } from '../native/korval.js'

export function webSiteOrigin() {
  try {
    return new URL(SERVER_BASE_URL).origin
  } catch {
    return SERVER_BASE_URL
  }
}

export async function openExternalUrl(url) {
  try {
    const { openExternal } = await import('./shellWindow.js')
    await openExternal(url)
  } catch {
    window.open(url, '_blank', 'noopener,noreferrer')
  }
}

export function openWebSite() {
  return openExternalUrl(webSiteOrigin())
}
