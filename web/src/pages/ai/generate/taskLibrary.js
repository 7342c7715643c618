// The library "我的创作": every task the creator started, kept in local
// storage, and the polling that follows each running task until its results
// arrive, it fails or it runs out of time. A tick is scheduled only when the
// previous one has ended, so two queries of one task never overlap.
import { sunoErrorFromException, classifySunoError } from '../suno/sunoErrors.js'
import {
  isInProgressLabel,
  isSunoTaskId,
  mergeTracks,
  parseSunoTaskDetail,
  queryCallbackRelay,
  sunoStatusPhase,
} from '../suno/sunoResults.js'

export const HISTORY_KEY = 'suno_history'
export const POLL_INTERVAL_MS = 3000
export const POLL_LIMIT_MS = 18 * 60 * 1000
const TIMEOUT_TEXT =
  '任务查询超时：长时间未拿到可播放结果。可能是回调服务异常，或该任务在 Suno 侧已过期/失败。可删除后重试生成。'
const RESUME_TIMEOUT_TEXT = '任务查询超时：长时间未拿到可播放结果。可删除该条后重新生成。'

const IMAGE_URL = /\.(png|jpe?g|webp|gif|bmp)(\?.*)?$/i
export function playableUrl(track) {
  const url = track?.downloadUrl || track?.streamUrl || ''
  return url && !IMAGE_URL.test(url) ? url : ''
}
export function isVideoTrack(track) {
  return /\.mp4(\?.*)?$/i.test(playableUrl(track)) || track?.id === 'video' || track?.id === 'videoUrl'
}
const hasLyrics = (t) => typeof t?.lyricsText === 'string' && t.lyricsText.trim() !== ''
const hasMidi = (t) => Boolean(t?.midiData)
export const hasContent = (t) => Boolean(t?.downloadUrl || t?.streamUrl || hasLyrics(t) || hasMidi(t))

export function needsMoreResults(tracks, label) {
  const list = Array.isArray(tracks) ? tracks : []
  if (label === 'MIDI 导出') return list.length === 0 || list.some((t) => !hasMidi(t))
  if (label === '生成歌词') return list.length === 0 || list.some((t) => !hasLyrics(t))
  if (label === '人声分离' || label === '多轨分离')
    return list.length === 0 || !list.some((t) => t.downloadUrl || t.streamUrl)
  if (label === '音乐视频' || label === 'WAV 转换') return false
  return list.some((t) => !String(t.title ?? '').trim() && !hasLyrics(t))
}

// An entry that already holds results the user can play, read or export
// (only completing an entry gives it tracks): the 18-minute limit and a
// failed late query are for tasks that never delivered, and a missing title
// (which keeps the entry asking for late results) is no reason to throw
// such results away or to show the entry as running again.
export function isDeliveredEntry(entry) {
  return entryTracks(entry).some(hasContent)
}

export function defaultTrackTitle(label, track) {
  if (hasMidi(track) || label === 'MIDI 导出') return 'MIDI 数据'
  if (hasLyrics(track) || label === '生成歌词') return '歌词'
  if (isVideoTrack(track) || label === '音乐视频') return '音乐视频'
  if (label === 'WAV 转换') return 'WAV 音频'
  if (label === '人声分离' || label === '多轨分离') return track?.title || '分离音轨'
  return ''
}

// An entry's tracks; an older entry has only its addresses.
export function entryTracks(entry) {
  if (Array.isArray(entry?.tracks) && entry.tracks.length) return entry.tracks
  return (entry?.audioUrls ?? []).map((url, i) => ({
    id: `legacy-${i}`,
    title: '',
    downloadUrl: url,
    streamUrl: url,
  }))
}

// The library the user sees. The page is made afresh on every visit, and a
// paid request goes on when its page is left: what it brings when it ends
// (the task to file, the pending entry's task ID) goes to the library shown
// then, or with none shown into storage, where the next page's library reads
// it. The left page's list is out of date by then: it never writes storage
// again and follows no task.
let shownLibrary = null

export function createTaskLibrary(options) {
  const {
    entries, // a reactive array owned by the page
    getClient = () => null,
    storage = globalThis.localStorage,
    now = () => Date.now(),
    setTimer = (fn, ms) => setTimeout(fn, ms),
    clearTimer = (id) => clearTimeout(id),
    onCreditsChanged = () => {},
    onCompleted = () => {},
  } = options
  const polls = new Map() // entry id → { startedAt, count, label, timer, stopped }
  let disposed = false

  const find = (id) => entries.find((e) => e.id === id)

  function save() {
    if (disposed) return
    try {
      storage?.setItem(HISTORY_KEY, JSON.stringify(entries))
    } catch {
      // full storage: the list stays in memory
    }
  }

  function load() {
    let list = []
    try {
      const parsed = JSON.parse(storage?.getItem(HISTORY_KEY) || '[]')
      if (Array.isArray(parsed)) list = parsed.filter((e) => e && typeof e === 'object')
    } catch {
      list = []
    }
    entries.splice(0, entries.length, ...list)
    save()
  }

  function add(fields) {
    const status = fields.status ?? '已提交'
    const entry = {
      id: fields.id ?? `${now()}-${Math.floor(Math.random() * 1e9)}`,
      label: fields.label,
      taskId: fields.taskId ?? '',
      status,
      statusHint: fields.statusHint ?? (isInProgressLabel(status) ? '正在连接 Suno 服务器…' : ''),
      progress: fields.progress ?? (fields.taskId ? 5 : 0),
      startedAt: now(),
      tracks: fields.tracks ?? [],
      audioUrl: fields.audioUrl ?? '',
      audioUrls: fields.audioUrls ?? [],
      imageUrl: fields.imageUrl ?? '',
      message: fields.message ?? '',
      errorDetail: fields.errorDetail ?? null,
    }
    entries.unshift(entry)
    save()
    return find(entry.id)
  }

  function update(entry, fields) {
    Object.assign(entry, fields)
    save()
  }

  // A finished request of a page that has been left: done by the library
  // shown, or by one read afresh from storage that follows nothing.
  function handOff(work) {
    if (shownLibrary) return work(shownLibrary)
    const stored = createTaskLibrary({ entries: [], storage, now })
    stored.load()
    return work(stored)
  }
  const sameEntry = (library, entry) => library.entries.find((e) => e.id === entry?.id)

  function removeEntry(id) {
    stopPolling(id)
    const i = entries.findIndex((e) => e.id === id)
    if (i >= 0) entries.splice(i, 1)
    save()
  }

  async function complete(entry, tracks, image) {
    let list = tracks ?? []
    if (isSunoTaskId(entry.taskId) && needsMoreResults(list, entry.label)) {
      try {
        const relay = await queryCallbackRelay(entry.taskId)
        list = mergeTracks(list, relay.tracks)
      } catch {
        // the results so far are kept
      }
    }
    const kept = list
      .filter(hasContent)
      .map((t) => ({ ...t, title: t.title || defaultTrackTitle(entry.label, t) }))
    const urls = kept.map((t) => t.downloadUrl).filter(Boolean)
    update(entry, {
      status: '已完成',
      progress: 100,
      statusHint: '',
      message: '',
      errorDetail: null,
      tracks: kept,
      audioUrl: urls[0] ?? '',
      audioUrls: urls,
      imageUrl: image || kept.find((t) => t.imageUrl)?.imageUrl || '',
    })
    if (disposed) return
    onCompleted(entry)
    onCreditsChanged()
  }

  function fail(entry, detail) {
    if (isDeliveredEntry(entry)) return
    update(entry, { status: '失败', progress: 0, statusHint: '', message: detail.title, errorDetail: detail })
    if (!disposed) onCreditsChanged()
  }

  function markDone(entry) {
    update(entry, { status: '已完成', progress: 100, statusHint: '' })
  }

  // The progress of a running task; an entry that has delivered keeps
  // showing "已完成" while late titles are asked for.
  function showRunning(entry, fields) {
    if (!isDeliveredEntry(entry)) update(entry, fields)
  }

  function showPhase(entry, status, progress) {
    const phase = sunoStatusPhase(status, now() - entry.startedAt)
    showRunning(entry, {
      status: phase.label,
      statusHint: phase.hint,
      progress: Number.isFinite(progress) && progress > 0 ? progress : phase.progress,
    })
  }

  async function chooseSource(taskId, label) {
    let relay = null
    try {
      relay = await queryCallbackRelay(taskId)
      if (relay.failed || (!relay.unavailable && relay.ready && relay.tracks.some(hasContent)))
        return { kind: 'relay', relay }
    } catch {
      relay = null
    }
    const client = getClient()
    if (client) {
      const detail = parseSunoTaskDetail(await client.getTaskDetail(taskId, label))
      return { kind: 'detail', detail, relay }
    }
    return { kind: 'relay', relay: relay ?? (await queryCallbackRelay(taskId)) }
  }

  // One tick; true when polling ends.
  async function tick(entry, state) {
    state.count += 1
    if (now() - state.startedAt > POLL_LIMIT_MS) {
      fail(entry, classifySunoError({ message: TIMEOUT_TEXT, status: 'TIMEOUT' }))
      return true
    }
    const label = entry.label
    const client = getClient()
    try {
      const source = await chooseSource(entry.taskId, label)
      if (source.kind === 'relay') {
        const relay = source.relay
        if (relay.tracks.some(hasContent)) {
          await complete(entry, relay.tracks, relay.imageUrl)
          return true
        }
        if (relay.failed) {
          fail(entry, classifySunoError({ message: relay.message, code: relay.statusCode || undefined }))
          return true
        }
        if (relay.ready && label && client) {
          try {
            const d = parseSunoTaskDetail(await client.getTaskDetail(entry.taskId, label))
            if (d.tracks.length || d.status === 'SUCCESS' || d.status === '1') {
              if (d.tracks.length) await complete(entry, d.tracks, d.imageUrl)
              else if (label !== '生成歌词') markDone(entry)
              else return false
              return true
            }
            if (d.isFailed) {
              fail(
                entry,
                classifySunoError({
                  code: d.errorCode,
                  message: d.errorMessage || d.status,
                  status: d.status,
                }),
              )
              return true
            }
            showPhase(entry, d.status, d.progress)
            return false
          } catch {
            // the next tick asks again
          }
        }
        const hint = relay.unavailable
          ? '回调服务暂不可用，正在改用 Suno 直连重试…'
          : label === '生成歌词'
            ? '正在同步歌词结果…'
            : '正在同步任务结果…'
        showRunning(entry, {
          status: '查询中',
          statusHint: hint,
          progress: Math.min(88, Math.max(8, 8 + state.count)),
        })
        return false
      }
      const d = source.detail
      let tracks = d.tracks
      if (
        tracks.some(hasContent) &&
        needsMoreResults(tracks, label) &&
        source.relay &&
        !source.relay.unavailable
      )
        tracks = mergeTracks(tracks, source.relay.tracks)
      if (tracks.length || d.status === 'SUCCESS' || d.status === '1') {
        if (tracks.length) {
          await complete(entry, tracks, d.imageUrl)
          return true
        }
        if (label === '生成歌词') {
          showRunning(entry, { status: '查询中', statusHint: '正在同步歌词结果…' })
          return false
        }
        markDone(entry)
        return true
      }
      if (d.isFailed) {
        fail(
          entry,
          classifySunoError({ code: d.errorCode, message: d.errorMessage || d.status, status: d.status }),
        )
        return true
      }
      showPhase(entry, d.status, d.progress)
      return false
    } catch {
      showRunning(entry, {
        status: '查询中',
        statusHint: '暂时无法读取任务状态，正在继续重试…',
        progress: Math.min(90, Math.max(8, 8 + state.count)),
      })
      return false
    }
  }

  function follow(entry) {
    if (disposed || !entry || polls.has(entry.id) || !isSunoTaskId(entry.taskId)) return
    const state = { startedAt: entry.startedAt, count: 0, label: entry.label, timer: null, stopped: false }
    polls.set(entry.id, state)
    const run = async () => {
      state.timer = null
      const current = find(entry.id)
      if (state.stopped || !current) return
      const finished = await tick(current, state)
      if (state.stopped) return
      if (finished) {
        polls.delete(entry.id)
        return
      }
      state.timer = setTimer(run, POLL_INTERVAL_MS)
    }
    run()
  }

  function stopPolling(id) {
    const state = polls.get(id)
    if (!state) return
    state.stopped = true
    if (state.timer !== null) clearTimer(state.timer)
    polls.delete(id)
  }

  function stopAll() {
    for (const id of [...polls.keys()]) stopPolling(id)
  }

  // The page is gone: its timers stop, and what its requests still bring is
  // handed to the library shown.
  function dispose() {
    disposed = true
    stopAll()
    if (shownLibrary === api) shownLibrary = null
  }

  async function refreshTracks(entry) {
    if (!isSunoTaskId(entry.taskId)) return entryTracks(entry)
    const relay = await queryCallbackRelay(entry.taskId)
    if (relay.tracks.length) {
      const kept = mergeTracks(entryTracks(entry), relay.tracks).filter(hasContent)
      if (kept.length) {
        const urls = kept.map((t) => t.downloadUrl).filter(Boolean)
        update(entry, {
          tracks: kept,
          audioUrl: urls[0] ?? '',
          audioUrls: urls,
          imageUrl: relay.imageUrl || entry.imageUrl || kept[0]?.imageUrl || '',
        })
        return kept
      }
    }
    return entryTracks(entry)
  }

  // When the page is shown again: fill in late results and pick up every
  // task that has not delivered yet.
  async function resume() {
    load()
    if (!disposed) shownLibrary = api
    const valid = entries.filter((e) => isSunoTaskId(e.taskId))
    await Promise.all(
      valid
        .filter((e) => e.status === '已完成' && needsMoreResults(entryTracks(e), e.label))
        .map((e) => refreshTracks(e).catch(() => null)),
    )
    for (const e of valid.filter(
      (x) => x.label === '生成歌词' && needsMoreResults(entryTracks(x), x.label),
    )) {
      try {
        await refreshTracks(e)
        const client = getClient()
        if (needsMoreResults(entryTracks(e), e.label) && client) {
          const d = parseSunoTaskDetail(await client.getTaskDetail(e.taskId, e.label))
          if (d.tracks.length) await complete(e, d.tracks, d.imageUrl)
        }
      } catch {
        // polled below
      }
    }
    for (const e of valid) {
      const tracks = entryTracks(e)
      // Results an earlier version failed by the clock are shown again.
      if (isDeliveredEntry(e) && e.status !== '已完成')
        update(e, { status: '已完成', progress: 100, statusHint: '', message: '', errorDetail: null })
      const missing = !tracks.length || needsMoreResults(tracks, e.label)
      if (!missing) continue
      if (!(isInProgressLabel(e.status) || e.status === '失败' || e.status === '已完成')) continue
      if (now() - e.startedAt > POLL_LIMIT_MS) {
        if (e.status !== '失败')
          fail(e, classifySunoError({ message: RESUME_TIMEOUT_TEXT, status: 'TIMEOUT' }))
        continue
      }
      if (e.status === '失败')
        update(e, { status: '查询中', statusHint: '正在重新同步任务结果…', message: '', errorDetail: null })
      follow(e)
    }
  }

  // A failure of a form: one failed entry per label and message.
  function recordFailure(label, shortTitle, error, report = () => {}) {
    const detail = sunoErrorFromException(error)
    const already = entries.some(
      (e) => e.status === '失败' && e.label === label && e.message === detail.title,
    )
    if (!already)
      add({ label, taskId: shortTitle, status: '失败', message: detail.title, errorDetail: detail })
    const info = [shortTitle, detail.reason, detail.suggestion].join(' ').trim().slice(0, 400)
    report({
      source: 'feature',
      message: `[${label}] ${detail.title}`,
      stack: (error instanceof Error && error.stack) || detail.raw,
      info,
    })
    onCreditsChanged()
    return detail
  }

  // What the forms call when a request ends, which may be after the page was
  // left.
  const api = {
    entries,
    load,
    save,
    addEntry: (fields) => (disposed ? handOff((l) => l.addEntry(fields)) : add(fields)),
    update(entry, fields) {
      if (!disposed) return update(entry, fields)
      Object.assign(entry, fields)
      handOff((l) => {
        const kept = sameEntry(l, entry)
        if (kept) l.update(kept, fields)
      })
    },
    removeEntry,
    complete,
    fail,
    startPolling(entry) {
      if (!disposed) return follow(entry)
      if (shownLibrary) shownLibrary.startPolling(sameEntry(shownLibrary, entry))
      // with no library shown, the next one picks the task up from storage
    },
    stopPolling,
    stopAll,
    dispose,
    refreshTracks,
    resume,
    logFailure: (...args) => (disposed ? handOff((l) => l.logFailure(...args)) : recordFailure(...args)),
    isPolling: (id) => polls.has(id),
  }
  return api
}
