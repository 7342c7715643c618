// The auto-arrange page's state and flows: the reference and its analysis,
// the sample library, stems to MIDI, the library build, the cover, MIDI
// only, exports and saving the mix.
import { computed, markRaw, reactive } from 'vue'
import { isInsideShell, listen, localFileUrl } from '../../../native/korval.js'
import { musicApi } from '../../../frame/api/musicApi.js'
import { fileApi } from '../../../frame/api/fileApi.js'
import { sunoApi } from '../../../frame/api/sunoApi.js'
import { stemApi } from '../../../frame/api/stemApi.js'
import { sampleLibraryApi } from '../../../frame/api/sampleLibraryApi.js'
// The native side reports its own default root (the home folder's 音色库);
// this text stands in only where that answer cannot be had.
import { DEFAULT_SAMPLE_ROOT } from '../../studio/settings/sampleLibrary.js'
import { keyName } from '../../../audio/musicTheory.js'
import { yieldToPage } from '../../../audio/basicPitch.js'
import { midiFileName, writeMidiFile } from '../../../audio/midiFile.js'
import { downloadMidi, sendMidiToFl } from '../../../audio/midiHandoff.js'
import { buildDrumGrid, chooseSamples, pickKits, rankPacks, vocalEvent } from './packPlanner.js'
import { referenceLines, referencePartsAhead, stemLines } from './referenceLines.js'
import { readyTranscriber } from '../../../audio/transcribeStem.js'
import { BUSES, decodeMixSamples, renderMix } from './mixRender.js'
import { firstLine, masterSavePath, stemSavePath } from './mixFiles.js'
import { wavBlob } from './mixBlobs.js'
import { timed } from '../../../frame/phaseTiming.js'
import { afterNextPaint } from '../../../frame/pageTurns.js'
import { usePageWork } from '../../../frame/pageWork.js'
import { audioWork } from '../../../audio/audioWorkError.js'

const TOAST_MS = 2800

// The index payload outlives the page: loaded on first need, reloaded after each scan.
let cachedIndex = null
export function forgetCachedIndex() {
  cachedIndex = null
}

const library = {
  settings: () =>
    isInsideShell()
      ? sampleLibraryApi.settings()
      : Promise.resolve({ root: DEFAULT_SAMPLE_ROOT, indexed: false, manifest: null }),
  pickRoot: () => (isInsideShell() ? sampleLibraryApi.pickRoot() : Promise.resolve(null)),
  setRoot: (root) =>
    isInsideShell()
      ? sampleLibraryApi.setRoot(root)
      : Promise.reject(new Error('请在桌面客户端中设置音色库')),
  index: (root) =>
    isInsideShell()
      ? sampleLibraryApi.indexLibrary(root, true)
      : Promise.reject(new Error('请在桌面客户端中扫描音色库')),
  load: () =>
    isInsideShell()
      ? sampleLibraryApi.loadIndex()
      : Promise.reject(new Error('请在桌面客户端中加载音色库索引')),
}

async function loadIndex(reload = false) {
  if (!cachedIndex || reload) cachedIndex = await library.load()
  return cachedIndex
}

// The WAVs live only in their object URLs (a long master is tens of MB);
// their bytes are read back when saved.
const bytesOf = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer())
const messageOf = (e) => (typeof e === 'string' ? e : e?.message || String(e))
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v))
// A step's own percent (0-100) as a share of the flow's, from `lo` to `hi`:
// clamped instead, a step's first part all showed as `lo`.
const within = (p, lo, hi) => lo + Math.round((clamp(Number(p) || 0, 0, 100) / 100) * (hi - lo))
const lastComponent = (p) =>
  String(p ?? '')
    .split(/[/\\]/)
    .pop()
// The analysis and the MIDI scores are replaced whole, never changed in
// place: held raw, the page's reads and the planners' walks over thousands of
// beats and notes go through no reactive wrappers (made deep-reactive, their
// first walk held the page's thread for a large fraction of a second).
export const held = (value) => (value && typeof value === 'object' ? markRaw(value) : value)
export const noteCount = (score) => (score?.instruments ?? []).reduce((n, i) => n + (i.notes?.length ?? 0), 0)
export const generateArrangement = (score) =>
  (score?.instruments ?? []).map((i) => `${i.name} ${i.notes?.length ?? 0}`).join(' · ') || '空'

const STEM_WORDS = {
  vocals: ['vocal', '人声'],
  bass: ['bass', '贝斯'],
  other: ['other', 'accomp', 'instrumental', 'piano', 'chord'],
}
export function findStem(stems, wanted) {
  const list = stems ?? []
  return (
    list.find((s) => String(s.name ?? '').toLowerCase() === wanted) ??
    list.find((s) => {
      const t = `${s.name ?? ''} ${s.path ?? ''}`.toLowerCase()
      return STEM_WORDS[wanted].some((w) => t.includes(w))
    }) ??
    null
  )
}

// The analysis and transcription code is large: loaded when first used.
const audioModule = () => import('../../../audio/transcribeStem.js')

export function useAutoArrange() {
  const s = reactive({
    refPath: '',
    refName: '',
    refFile: null,
    refUrl: '',
    analysis: null,
    bars: 0,
    instrumental: false,
    vocalFill: true,
    // Empty until the settings answer: a guess shown meanwhile could be scanned.
    root: '',
    manifest: null,
    stylePack: '',
    rankedPacks: [],
    slots: [
      { kind: 'bass', label: 'Bass', name: '', path: '', file: null },
      { kind: 'vocal', label: '人声', name: '', path: '', file: null },
      { kind: 'chords', label: '和弦', name: '', path: '', file: null },
      { kind: 'lead', label: 'Lead', name: '', path: '', file: null },
    ],
    stemMidi: null,
    arrangeMidi: null,
    mix: null,
    busy: {
      analysing: false,
      stems: false,
      midiOnly: false,
      scanning: false,
      building: false,
      cover: false,
      saving: false,
    },
    status: '',
    percent: 0,
    toast: '',
  })
  const urls = new Set()
  let toastTimer = null
  let stopListening = null
  // The analysed reference's transcription, started when its analysis
  // ended (referencePartsAhead), or null. A new reference clears it; none
  // can be chosen while a flow runs.
  let ahead = null
  // The page's audio work: ended when the page goes, and renewed (what ran
  // for the old reference ended) when a new reference is chosen.
  const work = usePageWork()

  const workBusy = computed(() => {
    const b = s.busy
    return b.analysing || b.stems || b.midiOnly || b.scanning || b.building || b.cover
  })

  function showToast(text) {
    s.toast = text
    clearTimeout(toastTimer)
    toastTimer = setTimeout(() => (s.toast = ''), TOAST_MS)
  }
  function progress(text, percent) {
    s.status = text
    s.percent = percent
  }
  function objectUrl(blob) {
    const url = URL.createObjectURL(blob)
    urls.add(url)
    return url
  }
  function revoke(url) {
    if (url && urls.delete(url)) URL.revokeObjectURL(url)
  }

  // A long flow: busy flag, status and percent cleared at the end either
  // way. Its failure is the press's answer: the page's press runner shows
  // it, and leaves work that ended because the page or its reference went
  // (WorkCancelled) unshown.
  async function longFlow(flag, body, onFail) {
    s.busy[flag] = true
    try {
      await body()
    } catch (e) {
      onFail?.()
      throw e
    } finally {
      s.busy[flag] = false
      s.status = ''
      s.percent = 0
    }
  }

  async function mount() {
    try {
      const st = await library.settings()
      s.root = st?.root || DEFAULT_SAMPLE_ROOT
      s.manifest = st?.manifest ?? null
    } catch {
      s.root = DEFAULT_SAMPLE_ROOT
    }
    if (isInsideShell()) {
      stopListening = await listen('stem-sep-progress', ({ payload }) => {
        if (!s.busy.cover) return
        s.status = payload?.message || '分离中…'
        s.percent = clamp(Math.round((Number(payload?.percent) || 0) * 0.38), 8, 38)
      })
    }
  }
  function unmount() {
    work.end()
    for (const url of [...urls]) revoke(url)
    clearTimeout(toastTimer)
    stopListening?.()
    stopListening = null
  }

  async function pickOne() {
    const picked = await musicApi.pickAudioFiles()
    return Array.isArray(picked) && picked.length > 0 ? picked[0] : null
  }

  function setReference({ path = '', file = null }) {
    work.renew()
    revoke(s.refUrl)
    s.refPath = path
    s.refFile = file
    s.refName = file ? file.name : lastComponent(path)
    s.refUrl = file ? objectUrl(file) : path ? localFileUrl(path) : ''
    s.analysis = null
    s.arrangeMidi = null
    s.bars = 0
    ahead = null
  }
  async function chooseReference(browserFile) {
    if (browserFile) return setReference({ file: browserFile })
    const path = await pickOne()
    if (path) setReference({ path })
  }

  // The reference decoded; reading a long one takes seconds, so the
  // progress moves from `from` by up to `span` as its bytes come in.
  async function decodeReference(text, from, span) {
    const a = await audioModule()
    progress(text, from)
    return audioWork('decodeReference', () =>
      s.refFile
        ? a.decodeAudioFile(s.refFile)
        : a.decodeAudioPath(s.refPath, {
            onProgress: (f) => progress(text, from + Math.round(f * span)),
            signal: work.signal,
          }),
    )
  }

  // The reference's bass and chord lines: from the transcription started
  // with its analysis; where there is none, or it failed, the reference is
  // read (progress from `from` by `span`) and transcribed now.
  async function linesOfReference(text, from, span, onProgress) {
    const lines =
      ahead &&
      (await audioWork('transcribeReference', () =>
        timed('arrange: reference lines', () => ahead.lines(s.analysis, onProgress)),
      ))
    if (lines) return lines
    ahead = null
    const decoded = await timed('arrange: decode reference', () => decodeReference(text, from, span))
    return audioWork('transcribeReference', () =>
      timed('arrange: reference lines', () => referenceLines(decoded, s.analysis, onProgress, work.signal)),
    )
  }

  function analyse() {
    return longFlow(
      'analysing',
      async () => {
        if (!s.refPath && !s.refFile) throw new Error('请先选择一首参考曲')
        s.arrangeMidi = null
        progress('解码音频…', 2)
        await afterNextPaint()
        // The reference is transcribed once its analysis ends (below): the
        // transcription's workers start and warm up meanwhile.
        readyTranscriber({ signal: work.signal })
        const decoded = await decodeReference('解码音频…', 2, 6)
        const a = await audioModule()
        const analysis = await audioWork('analysisReference', () =>
          a.analyzeSong(decoded, (m, p) => progress(m, clamp(Math.round(Number(p) || 0), 0, 100)), {
            signal: work.signal,
          }),
        )
        s.analysis = held(analysis)
        s.bars = analysis.barCount
        // A build, which transcribes the reference, is the likely next
        // step: its transcription starts now, from the audio at hand.
        ahead = referencePartsAhead(decoded, work.signal)
        progress('分析完成', 100)
        showToast('分析完成')
      },
      () => (s.analysis = null),
    )
  }

  async function pickRoot() {
    const chosen = await library.pickRoot()
    if (!chosen) return
    const st = await library.setRoot(chosen)
    s.root = st?.root || chosen
    s.manifest = st?.manifest ?? null
    showToast('已设置音色库路径')
  }

  function scan() {
    return longFlow('scanning', async () => {
      progress('扫描舞曲风格包（跳过干声/杂包）…', 8)
      const manifest = await library.index(s.root)
      s.manifest = manifest
      await loadIndex(true)
      s.percent = 100
      const n = manifest?.counts?.indexed ?? 0
      showToast(
        manifest?.counts?.skipped_denied_pack > 0
          ? `已索引 ${n} 条舞曲采样（已跳过干声/杂包）`
          : `已索引 ${n} 条舞曲采样`,
      )
    })
  }

  function setSlot(slot, { path = '', file = null }) {
    slot.path = path
    slot.file = file
    slot.name = file ? file.name : lastComponent(path)
  }
  async function chooseSlot(slot, browserFile) {
    if (browserFile) return setSlot(slot, { file: browserFile })
    const path = await pickOne()
    if (path) setSlot(slot, { path })
  }
  const clearSlot = (slot) => setSlot(slot, {})

  function transcribeSlots() {
    return longFlow(
      'stems',
      async () => {
        const filled = s.slots
          .filter((x) => x.path || x.file)
          .map((x) => ({ kind: x.kind, ...(x.file ? { file: x.file } : { path: x.path }), name: x.name }))
        if (filled.length === 0) throw new Error('请先放入已分离的音轨（不是整曲混音）')
        progress('开始扒谱…', 2)
        const a = await audioModule()
        s.stemMidi = held(
          await audioWork('transcribe', () =>
            a.transcribeStems(filled, {
              ornamentVocal: s.vocalFill,
              ...(s.analysis ? { bpm: s.analysis.bpm } : {}),
              onProgress: (m, p) => progress(m, clamp(Math.round(Number(p) || 0), 0, 100)),
              signal: work.signal,
            }),
          ),
        )
        showToast('分轨 MIDI 已扒出')
      },
      () => (s.stemMidi = null),
    )
  }

  async function libraryPlan(chosenFallbackToTop) {
    const index = await loadIndex()
    s.manifest = index.manifest
    const root = index.manifest?.library_root || s.root
    const ranked = rankPacks(s.analysis, index.items)
    s.rankedPacks = ranked.slice(0, 8).map((r) => r.pack)
    const chosen = s.stylePack || (chosenFallbackToTop ? (ranked[0]?.pack ?? '') : '')
    const candidates = chooseSamples(index.items, root, s.analysis, chosen || null, 8)
    if (!s.stylePack && ranked.length > 0) s.stylePack = ranked[0].pack
    return candidates
  }
  const barsToBuild = () => (Number(s.bars) > 0 ? Number(s.bars) : s.analysis.barCount)

  // The players' files of a rendered mix; a long mix's five WAVs take a
  // second or more to hand over, so each is named as it goes.
  async function setMix(result, description, detail) {
    const wavs = [['母带', result.masterWav], ...BUSES.map((b) => [b, result.stems[b]])]
    const blobs = []
    for (const [k, [name, bytes]] of wavs.entries()) {
      const step = `准备试听 ${name}（${k + 1}/${wavs.length}）`
      progress(`${step}…`, s.percent)
      // A long mix's file is handed over in tens of pieces: its share shows it moving.
      blobs.push(await wavBlob(bytes, (f) => progress(`${step}：${Math.round(f * 100)}%…`, s.percent)))
    }
    const [master, ...busBlobs] = blobs
    if (s.mix) {
      revoke(s.mix.master)
      for (const b of BUSES) revoke(s.mix.stems[b])
    }
    s.mix = {
      master: objectUrl(master),
      stems: Object.fromEntries(BUSES.map((b, k) => [b, objectUrl(busBlobs[k])])),
      description,
      detail,
    }
  }

  function build() {
    return longFlow('building', async () => {
      if (!s.analysis) throw new Error('请先分析窗口曲')
      // Readied while the library is planned, where the reference's
      // transcription did not start with its analysis.
      if (!ahead) readyTranscriber({ signal: work.signal })
      progress('加载音色库索引…', 6)
      await loadIndex()
      progress('按窗口曲匹配风格包…', 18)
      const candidates = await timed('arrange: library plan', () => libraryPlan(false))
      const detail = Object.entries(candidates)
        .filter(([, list]) => list.length > 0)
        .map(([role, list]) => `${role}:${list.length}`)
        .join(' · ')
      const bars = barsToBuild()
      // The drums and the samples need nothing of the reference's lines: the
      // samples are decoded while the lines are transcribed.
      const events = buildDrumGrid(s.analysis, candidates, bars)
      const kits = pickKits(candidates)
      const samples = decodeMixSamples(events, kits, undefined, undefined, work.signal)
      // Waited for below; a failure here is the render's to report.
      samples.catch(() => {})
      await yieldToPage()
      const lines = await linesOfReference('扒参考曲旋律与贝斯…', 20, 6, (t, p) =>
        progress(t, within(p, 26, 62)),
      )
      // The lines reach the page and the piano roll in turns of their own,
      // not in the one that took the transcription's answer, nor in one with
      // the drums and the render's start: together they held the page for up
      // to half a second.
      await afterNextPaint()
      s.arrangeMidi = held(lines)
      await yieldToPage()
      progress('解码采样…', 66)
      const result = await audioWork('mix', () =>
        timed('arrange: render', () =>
          renderMix(events, (t, p) => progress(t, within(p, 66, 100)), {
            bpm: s.analysis.bpm,
            midi: s.arrangeMidi,
            kits,
            samples,
            signal: work.signal,
          }),
        ),
      )
      await timed('arrange: show mix', () =>
        setMix(
          result,
          `${Math.round(s.analysis.bpm)} BPM · ${keyName(s.analysis.key, s.analysis.mode)} · 旋律/贝斯来自参考曲扒谱`,
          detail,
        ),
      )
      showToast('已按参考曲旋律生成（鼓组换采样，主旋律不是写死钩子）')
    })
  }

  function cover() {
    return longFlow('cover', async () => {
      if (!s.analysis) throw new Error('请先分析参考曲')
      if (!isInsideShell() || !s.refPath || s.refFile) throw new Error('翻唱需要在桌面客户端选择本地参考曲')
      progress('检查本机分离环境…', 4)
      const env = await stemApi.checkEnv()
      if (env?.demucsOk !== true)
        throw new Error(env?.message || '本机 Demucs 未就绪，请先到「音源分离」页完成 CPU 运行时')
      progress('分离参考曲人声 / 贝斯 / 鼓…', 8)
      const run = await stemApi.run(s.refPath, 'htdemucs', 'auto')
      const vocal = findStem(run?.stems, 'vocals')
      const bassStem = findStem(run?.stems, 'bass')
      const other = findStem(run?.stems, 'other')
      if (!vocal && !s.instrumental) throw new Error('没有分离出人声轨，无法保留原曲旋律')
      progress('按分轨扒贝斯与和弦（跟参考曲拍点）…', 40)
      s.arrangeMidi = held(
        await audioWork('transcribe', () =>
          stemLines(
            { bass: bassStem?.path ?? null, vocal: vocal?.path ?? null, other: other?.path ?? null },
            s.analysis,
            {
              leadMidi: s.instrumental,
              onProgress: (t, p) => progress(t, within(p, 40, 60)),
              signal: work.signal,
            },
          ),
        ),
      )
      progress('匹配音色库鼓组…', 62)
      const candidates = await libraryPlan(true)
      const events = buildDrumGrid(s.analysis, candidates, barsToBuild())
      if (!s.instrumental && vocal) vocalEvent(events, vocal.path, s.analysis.durationSec || 180, 0.92)
      const result = await audioWork('mix', () =>
        renderMix(events, (t, p) => progress(t, within(p, 70, 99)), {
          bpm: s.analysis.bpm,
          midi: s.arrangeMidi,
          kits: pickKits(candidates),
          signal: work.signal,
        }),
      )
      const bpm = Math.round(s.analysis.bpm)
      const bassNotes = s.arrangeMidi.instruments.find((i) => i.name === 'Bass')?.notes.length ?? 0
      await setMix(
        result,
        s.instrumental
          ? `${bpm} BPM · 纯音乐翻唱（分轨旋律 MIDI + 新鼓组）`
          : `${bpm} BPM · Korval 翻唱（原唱 + 新鼓组/贝斯/和弦）`,
        `vocal ${!s.instrumental && vocal ? '已叠' : '无'} · bass MIDI ${bassNotes}`,
      )
      showToast('Korval 翻唱已生成：原曲人声 + 新编曲')
    })
  }

  function midiOnly() {
    return longFlow('midiOnly', async () => {
      if (!s.analysis) throw new Error('请先分析参考曲（锁定 BPM / 调 / 小节数）')
      if (!ahead) readyTranscriber({ signal: work.signal })
      s.arrangeMidi = held(
        await linesOfReference('按 DNA 规则写轨…', 2, 6, (t, p) => progress(t, clamp(p, 0, 100))),
      )
      s.percent = 100
      showToast('已按参考曲扒出旋律 / 贝斯 MIDI')
    })
  }

  const tempoFor = (score) => score?.bpm || s.analysis?.bpm
  // A save the user cancelled (the native side answers 已取消…) is no error.
  const silentCancel = (e) => {
    if (!messageOf(e).includes('已取消')) throw e
  }

  async function exportMidi(score, name) {
    if (!score?.instruments?.length) return
    const fileName = midiFileName(name)
    const bpm = tempoFor(score)
    s.busy.saving = true
    try {
      if (isInsideShell()) {
        const path = await fileApi.pickSaveMidiPath(fileName)
        if (!path) return
        const bytes = writeMidiFile(score, { bpm, ...(score.bpm ? { gridDiv: 4 } : {}) })
        await fileApi.writeFileBytes(path, bytes)
        showToast('MIDI 已保存')
      } else {
        downloadMidi(score, name, { bpm })
        showToast('MIDI 已下载')
      }
    } catch (e) {
      silentCancel(e)
    } finally {
      s.busy.saving = false
    }
  }

  async function sendToFl(score, name) {
    s.busy.saving = true
    try {
      const bpm = tempoFor(score)
      const text = await sendMidiToFl(score, name, { bpm, ...(bpm ? { gridDiv: 4 } : {}) })
      showToast(firstLine(text) || '已发送到 FL')
    } finally {
      s.busy.saving = false
    }
  }

  async function saveMix() {
    if (!s.mix) return
    s.busy.saving = true
    try {
      if (!isInsideShell()) {
        const a = document.createElement('a')
        a.href = s.mix.master
        a.download = 'library-mix.wav'
        document.body.appendChild(a)
        a.click()
        a.remove()
        return
      }
      const chosen = await sunoApi.pickSaveAudioPath('library-mix.wav')
      if (!chosen) return
      const master = masterSavePath(chosen)
      await fileApi.writeFileBytes(master, await bytesOf(s.mix.master))
      for (const b of BUSES)
        await fileApi.writeFileBytes(stemSavePath(master, b), await bytesOf(s.mix.stems[b]))
      showToast('已保存 master 与分轨')
    } catch (e) {
      silentCancel(e)
    } finally {
      s.busy.saving = false
    }
  }

  return {
    s,
    workBusy,
    mount,
    unmount,
    chooseReference,
    analyse,
    pickRoot,
    scan,
    chooseSlot,
    clearSlot,
    transcribeSlots,
    build,
    cover,
    midiOnly,
    exportMidi,
    sendToFl,
    saveMix,
  }
}
