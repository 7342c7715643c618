// The work a page starts (decoding, analysis, transcription, the mix) is
// the page's: it ends when the page is gone, and what was started for an
// input ends when the input is replaced. The page takes one work scope in
// its setup and hands `signal` to whatever starts workers
// (audio/workCancel.js); unmounting the page aborts it. A page the studio
// layout keeps alive (studioNav.js) is not gone while hidden: its work goes
// on, as shownPage.js says, and ends with its unmount.
import { onBeforeUnmount } from 'vue'
import { workScope } from '../audio/workCancel.js'

export function usePageWork() {
  const scope = workScope()
  onBeforeUnmount(() => scope.end())
  return scope
}
