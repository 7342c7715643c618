// The genre page's conversation with the arranger service: the genre's
// status, uploads in batches, training, generation and the polling that
// follows them. The page shows this state; tests drive it directly.
import { reactive } from 'vue'
import { base64ToBytes, bytesToBase64 } from '../../../frame/base64.js'
import { arrangerRequest } from './arrangerClient.js'
import { flpFilesFromZip } from './zipProjects.js'

export const GENRE_STORAGE_KEY = 'korval.arranger.genre'
export const INGEST_BATCH = 12
export const GENRE_DEBOUNCE_MS = 400
export const FAST_POLL_MS = 1000
export const SLOW_POLL_MS = 4000
export const NOTICE_MS = 2800
// A generation whose request got no answer (a time-out, a network break) and
// that the server is not running: nothing will come, and an arrangement the
// server holds is an earlier one.
export const NO_ANSWER = '没有收到这次生成的回应，服务器上也没有在生成，请重新生成'
// The server took the request and stopped, without an arrangement or a reason.
export const NO_RESULT = '服务器已结束生成，但没有返回这次的编曲，请重新生成'

const clamp = (v, lo, hi, fallback) => {
  const n = Number(v)
  return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : fallback
}
const hasNotes = (midi) => Array.isArray(midi?.instruments) && midi.instruments.length > 0

function storedGenre() {
  try {
    return globalThis.localStorage?.getItem(GENRE_STORAGE_KEY) ?? ''
  } catch {
    return ''
  }
}

// The page's error line has a group for each kind of work: GENERATE for a
// generation and its wait, CORPUS for uploads, training and the status.
// upload, train, generate and checkStatus are presses: they throw what they
// refuse and what failed, for the page's press runner to show. What the
// polls find after a press has returned goes to deps.fail(group, text) (a
// null group: where the line stands), and a wait that ends with the
// arrangement is the generate press's success: deps.clear(GENERATE).
export const GENERATE = 'generate'
export const CORPUS = 'corpus'

// deps: token() → the session token; request(action, body, token) → data;
// readFileBase64(path) → Base64 text; fail(group, text) and clear(group) →
// the page's error line (usePressPlace's).
export function createArrangerSession(deps) {
  const request = deps.request ?? arrangerRequest
  const fail = deps.fail ?? (() => {})
  const clear = deps.clear ?? (() => {})
  const s = reactive({
    genre: storedGenre(),
    picked: [],
    steps: 3000,
    bpm: 128,
    key: 0,
    scale: 'minor',
    temperature: 0.95,
    status: null,
    result: null,
    busy: false,
    waiting: false,
    connectionFailed: false,
    info: '',
    notice: '',
    sectionOpen: false,
    pollInterval: 0,
  })
  let pollTimer = null
  let genreTimer = null
  let noticeTimer = null
  let refreshing = false
  // The generation waited for: whether the server has shown that it took
  // the request (it answered it, or a status said it was generating), and
  // whether it held an arrangement before. Only an arrangement that came
  // after the server took the request is its answer.
  let wait = null

  const genreName = () => String(s.genre ?? '').trim()

  function notify(text) {
    s.notice = text
    clearTimeout(noticeTimer)
    noticeTimer = setTimeout(() => (s.notice = ''), NOTICE_MS)
  }

  function checkGenre() {
    const g = genreName()
    if (!g) throw new Error('先填写流派名，要和训练时一致，例如「岚川」')
    if (!deps.token()) throw new Error('未登录')
    return g
  }

  function stopPolling() {
    clearInterval(pollTimer)
    pollTimer = null
    s.pollInterval = 0
  }

  function schedulePolling() {
    const active = s.waiting || s.status?.training || s.status?.generating
    if (!active) return stopPolling()
    const interval = s.waiting || s.status?.generating ? FAST_POLL_MS : SLOW_POLL_MS
    if (pollTimer && s.pollInterval === interval) return
    stopPolling()
    s.pollInterval = interval
    pollTimer = setInterval(() => refreshStatus(), interval)
  }

  function endWait() {
    wait = null
    s.waiting = false
    s.busy = false
    s.info = ''
  }
  // The wait ended without the arrangement: the generation's answer.
  function waitFailed(text) {
    endWait()
    fail(GENERATE, text)
  }

  function generatingInfo(status) {
    const p = status?.generateProgress ?? {}
    if (p.message) return String(p.message)
    return Number(p.percent) > 0 ? `正在生成 ${p.percent}%` : '正在生成编曲…'
  }

  // The status read behind the page's back (a poll, the genre typed, the
  // page shown): a failure goes to the generation being waited for, else
  // where the line stands (the corpus section may be folded away).
  function refreshStatus() {
    return checkStatus().catch((e) => fail(s.waiting ? GENERATE : null, e?.message ?? String(e)))
  }

  async function checkStatus() {
    const g = genreName()
    if (!g || !deps.token()) {
      s.status = null
      s.connectionFailed = false
      return
    }
    if (refreshing) return
    refreshing = true
    try {
      let askedMidi =
        (s.waiting && !s.status?.generating) || (!s.result && (s.status?.hasLastArrangement || !s.status))
      let status = await request('status', { genre: g, includeMidi: askedMidi }, deps.token())
      if (s.waiting && wait && g === genreName()) {
        if (status.generating || (!wait.hadArrangement && status.hasLastArrangement)) wait.taken = true
      }
      // While waiting, an arrangement is taken only as the answer of the
      // request the server took; otherwise it is the last one, shown as it is.
      const answers = !s.waiting || !!wait?.taken
      if (!status.midi && status.hasLastArrangement && !status.generating && !askedMidi && answers) {
        askedMidi = true
        status = await request('status', { genre: g, includeMidi: true }, deps.token())
      }
      if (g !== genreName()) return // the name changed while we asked
      s.status = status
      s.connectionFailed = false
      if (status.generating || s.waiting) s.info = generatingInfo(status)
      else if (status.training)
        s.info = status.progress?.phase ? `正在训练 ${status.progress.percent ?? 0}%` : '正在训练…'
      else if (!s.busy) s.info = ''

      if (hasNotes(status.midi) && answers) {
        s.result = status.midi
        if (s.waiting) {
          endWait()
          clear(GENERATE)
          notify('已生成，可导出或发到 FL')
        }
      } else if (s.waiting && !status.generating && !answers) {
        // The server is not generating and never showed it took the request:
        // the wait cannot end any other way.
        waitFailed(NO_ANSWER)
      } else if (s.waiting && !status.generating) {
        const phase = status.generateProgress?.phase
        if (phase === 'failed') waitFailed(status.generateProgress?.message || '生成失败')
        else if (phase === 'completed' && askedMidi) waitFailed('生成了编曲但没有 MIDI 音符')
        else if (askedMidi) waitFailed(NO_RESULT)
      }
      if (status.training || !status.hasModel) s.sectionOpen = true
    } catch (e) {
      s.connectionFailed = true
      throw e
    } finally {
      refreshing = false
      schedulePolling()
    }
  }

  function genreChanged() {
    try {
      globalThis.localStorage?.setItem(GENRE_STORAGE_KEY, genreName())
    } catch {
      // storage full or refused: the name still works for this visit
    }
    clearTimeout(genreTimer)
    genreTimer = setTimeout(() => refreshStatus(), GENRE_DEBOUNCE_MS)
  }

  function pick(files) {
    s.picked = files
    notify(`已选 ${files.length} 个工程/MIDI`)
  }

  async function bytesOf(file) {
    if (file.path) return base64ToBytes(await deps.readFileBase64(file.path))
    return new Uint8Array(await file.file.arrayBuffer())
  }

  async function upload() {
    if (!s.picked.length) throw new Error('先选择工程 zip、FLP 或 MIDI')
    s.busy = true
    s.info = '正在上传…'
    try {
      const g = checkGenre()
      const files = []
      for (const file of s.picked) {
        s.info = `准备 ${file.name}`
        const bytes = await bytesOf(file)
        if (/\.zip$/i.test(file.name)) {
          const projects = await flpFilesFromZip(bytes, file.name)
          if (!projects.length) throw new Error(`${file.name} 里没有 .flp`)
          for (const p of projects) files.push({ name: p.name, data: bytesToBase64(p.data) })
        } else {
          files.push({ name: file.name, data: bytesToBase64(bytes) })
        }
      }
      let last = null
      for (let sent = 0; sent < files.length; sent += INGEST_BATCH) {
        s.info = `上传 ${Math.min(sent + INGEST_BATCH, files.length)}/${files.length}`
        last = await request(
          'ingest',
          { genre: g, files: files.slice(sent, sent + INGEST_BATCH) },
          deps.token(),
        )
      }
      if (last) s.status = last
      s.picked = []
      notify(`已入库 ${last?.midiCount ?? 0} 首`)
    } finally {
      s.busy = false
      s.info = ''
      await refreshStatus()
    }
  }

  async function train() {
    if (s.busy || s.status?.training) return
    try {
      const g = checkGenre()
      if (!(Number(s.status?.midiCount) > 0)) throw new Error('先上传工程 zip / FLP 或 MIDI，再开始训练')
      s.busy = true
      s.steps = clamp(s.steps, 200, 20000, 3000)
      s.status = await request('train', { genre: g, steps: Math.round(s.steps) }, deps.token())
      s.sectionOpen = true
      notify('已开始训练，进度请到 B 节点任务中心查看')
    } finally {
      s.busy = false
      schedulePolling()
    }
  }

  async function generate() {
    const g = genreName()
    if (!g || s.busy || s.status?.generating) return
    if (!deps.token()) throw new Error('未登录')
    if (s.status && !s.status.hasModel) {
      s.sectionOpen = true
      throw new Error('这个流派还没有训完，先在下方补充 MIDI 并训练')
    }
    s.bpm = clamp(s.bpm, 90, 180, 128)
    s.temperature = clamp(s.temperature, 0.6, 1.4, 0.95)
    s.busy = true
    s.waiting = true
    // Without a status yet, an arrangement may already be there.
    wait = { taken: false, hadArrangement: s.status ? !!s.status.hasLastArrangement : true }
    s.info = '正在生成编曲…'
    s.status = {
      ...(s.status ?? {}),
      generating: true,
      generateProgress: { phase: 'queued', percent: 0, message: '已排队' },
    }
    stopPolling()
    schedulePolling()
    try {
      const reply = await request(
        'generate',
        { genre: g, bpm: s.bpm, key: s.key, scale: s.scale, temperature: s.temperature },
        deps.token(),
      )
      if (wait) wait.taken = true
      if (hasNotes(reply.midi)) {
        s.result = reply.midi
        endWait()
        notify('已生成，可导出或发到 FL')
        schedulePolling()
        return
      }
      s.status = { ...s.status, ...reply, generating: reply.generating !== false }
    } catch (e) {
      if (e?.refused) {
        // The server said no: nothing is being generated, so the wait ends
        // with its reason (and an earlier arrangement is not taken for the
        // answer).
        endWait()
        s.status = { ...s.status, generating: false, generateProgress: undefined }
        schedulePolling()
        throw e
      }
      // A time-out or a network break is not the end: the server may still
      // be generating, and the polling below brings its result.
    }
    await refreshStatus()
  }

  function dispose() {
    stopPolling()
    clearTimeout(genreTimer)
    clearTimeout(noticeTimer)
  }

  return {
    state: s,
    refreshStatus,
    checkStatus,
    genreChanged,
    pick,
    upload,
    train,
    generate,
    notify,
    dispose,
  }
}
