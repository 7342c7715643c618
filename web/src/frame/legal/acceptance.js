// Acceptance of the current legal texts, kept in the page's local storage.
// Nothing removes the key: new texts that need a new consent need a new key.
export const LEGAL_ACCEPTED_KEY = 'korval_legal_accepted_v3'
export const TERMS_ACCEPTED_KEY = 'korval_terms_accepted'

export function hasAcceptedLegal() {
  try {
    return localStorage.getItem(LEGAL_ACCEPTED_KEY) !== null
  } catch {
    return false
  }
}

export function recordLegalAcceptance() {
  try {
    localStorage.setItem(LEGAL_ACCEPTED_KEY, '1')
    localStorage.setItem(TERMS_ACCEPTED_KEY, '1')
  } catch {
    // Without storage the dialog simply asks again next time.
  }
}
