// The one place where a failure of the page's own audio work becomes what
// the user reads. An engine's text ("Out of bounds memory access…", a
// decoder's or a worker's words) tells the user nothing and may come from a
// passing shortage of memory: the user reads which step failed and that it
// may be tried again, and the raw text goes to the log. A text the program
// wrote for the user (Chinese, such as a stem with no steady pitch or a song
// too long) already says what went wrong and is kept; cancelled work is
// nobody's error and passes through as it is.
import { reportError } from '../frame/errorReporter.js'
import { isCancelled } from './workCancel.js'

export const AUDIO_WORK_STEPS = {
  decode: '解码音频',
  decodeReference: '解码参考曲',
  analysis: '分析音频',
  analysisReference: '分析参考曲',
  transcribe: '扒谱',
  transcribeReference: '扒参考曲',
  mix: '混音',
  render: '渲染音频',
  waveform: '读取波形',
}

const CHINESE = /[\u3400-\u9fff]/

const messageOf = (e) => (typeof e === 'string' ? e : e?.message || String(e ?? ''))

export function audioWorkMessage(step) {
  return `${AUDIO_WORK_STEPS[step] ?? '音频处理'}失败，请重试`
}

// The raw failure of `step`, for the developers: the console and the
// error reporter.
export function logAudioWorkFailure(step, thrown) {
  console.error(`[KORVAL] ${step} failed:`, messageOf(thrown))
  reportError('audio', thrown, step)
}

// The error to show for `thrown`, a failure of `step` (a key of
// AUDIO_WORK_STEPS).
export function audioWorkError(step, thrown) {
  if (isCancelled(thrown) || thrown?.audioWork) return thrown
  const raw = messageOf(thrown)
  if (CHINESE.test(raw)) return thrown instanceof Error ? thrown : new Error(raw)
  logAudioWorkFailure(step, thrown)
  const shown = new Error(audioWorkMessage(step))
  shown.audioWork = step
  return shown
}

// Runs `body` (a function answering a promise) as `step`: its failure
// becomes audioWorkError's.
export async function audioWork(step, body) {
  try {
    return await body()
  } catch (e) {
    throw audioWorkError(step, e)
  }
}
