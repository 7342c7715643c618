// A rejected command carries its error as a plain string; a failure inside the
// page is an Error. Either way the user sees the text itself.
export function errorText(e) {
  if (e instanceof Error) return e.message
  return String(e ?? '')
}
