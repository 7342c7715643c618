// The text of a failed command, else the step's fallback text.
import { errorText as textOf } from '../../studio/clips/errorText.js'

export function errorText(error, fallback = '') {
  return textOf(error) || fallback
}
