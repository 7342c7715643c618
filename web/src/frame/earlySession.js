// The remembered session is asked for as soon as the page starts. The shell
// asks it itself as the document starts; where it has not (a page outside the
// program, an older shell), main.js imports this module first, so the
// question runs before the rest of the page (Vue, the router, the frame) is
// even set up. Either way the first route's guard finds the answer on its way
// instead of asking only then.
import { appApi } from './api/appApi.js'
import { takeEarlyAnswer } from '../native/korval.js'

let early = null

export function askForRememberedSession() {
  early = takeEarlyAnswer('load_config') ?? appApi.loadConfig()
  // Taken by hydrate, which handles a failure; never an unhandled rejection.
  early.catch(() => {})
}

// The early question's answer, once; null when none was asked or it is taken.
export function takeRememberedSession() {
  const answer = early
  early = null
  return answer
}
