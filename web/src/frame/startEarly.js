// Imported first by main.js: what the page asks of the program before
// anything else is set up.
import { askForRememberedSession } from './earlySession.js'

askForRememberedSession()
