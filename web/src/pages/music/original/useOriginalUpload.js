// Original works: one file is a single release, two or more an EP whose
// tracks are submitted one by one and tied together by the album id the
// server returns. Contracts of the "original_upload" scene are signed
// before anything is uploaded; an ISRC application may follow each track.
import { computed, reactive, ref } from 'vue'
import { musicApi } from '../../../frame/api/musicApi.js'
import { localFileUrl } from '../../../native/korval.js'
import { useContractDocuments, useContractPreview } from '../shared/contractDocuments.js'
import { askConfirm } from '../../../frame/pageDialog.js'
import { errorText } from '../shared/errorText.js'
import { fileNameOf } from '../shared/files.js'
import { withUploadProgress } from '../shared/uploadProgress.js'
import {
  contractWork,
  id3FromMeta,
  isrcApplication,
  originalSubmission,
  releaseContractId,
  todayUtc,
  trackFieldsFromMeta,
} from '../uploadPayloads.js'
import { audioProblemOf, validateOriginal } from './originalValidation.js'

export const MAX_PROOF_FILES = 9
const NO_AUDIO = '没有识别到音频，请拖入 MP3、WAV、FLAC 或 M4A'
const CANCEL_QUESTION = '确定取消本次原创上传并清除当前已选文件与填写内容吗？'

function freshCopyright(dates) {
  return {
    copyrightType: 'personal',
    copyrightOwner: '',
    copyrightPhone: '',
    copyrightEmail: '',
    copyrightStartDate: dates.start,
    copyrightEndDate: dates.end,
    copyrightNote: '',
    agreeTerms: false,
    agreeDistribution: false,
  }
}

function newFile(path, index, ep) {
  const name = fileNameOf(path)
  return {
    path,
    name,
    size: 0,
    meta: null,
    // What the reading of the file found wrong with it as audio, shown beside
    // it as soon as the reading ends ('' while unread and for audio).
    audioProblem: '',
    coverPath: '',
    coverPreview: '',
    tagCoverBroken: false,
    stemsPath: '',
    open: index === 0,
    fields: trackFieldsFromMeta(ep, null, name),
  }
}

const trim = (v) => String(v ?? '').trim()

// Proof paths after adding picked ones: no repeats, at most nine.
export function addProofPaths(current, picked) {
  const merged = [...current]
  for (const p of Array.isArray(picked) ? picked : []) if (p && !merged.includes(p)) merged.push(p)
  if (merged.length <= MAX_PROOF_FILES) return { paths: merged, notice: '' }
  return {
    paths: merged.slice(0, MAX_PROOF_FILES),
    notice: `截图与录屏最多 ${MAX_PROOF_FILES} 个，已保留前 ${MAX_PROOF_FILES} 个`,
  }
}

// reveal(section, fileIndex) brings the section of a failed check into view.
export function useOriginalUpload({
  token,
  genres,
  onSuccess = () => {},
  reveal = () => {},
  confirm = askConfirm,
}) {
  const step = ref(1)
  const sub = ref('form')
  const files = ref([])
  const notice = ref('')
  const stemsPath = ref('')
  const proofPaths = ref([])
  const proofNotice = ref('')
  const authPath = ref('')
  const copyright = reactive(
    freshCopyright({ start: todayUtc(), end: todayUtc(new Date(Date.now() + 365 * 86400000)) }),
  )
  const contracts = ref([])
  const agreed = ref(false)
  const generating = ref(false)
  const signing = ref(false)
  const uploading = ref(false)
  const signError = ref('')
  const message = ref('')
  const progress = ref([])
  const heading = ref('')
  const isrcNotes = ref([])
  const stopped = ref(false)

  const ep = computed(() => files.value.length >= 2)
  const documents = useContractDocuments(token)
  const contractPreview = useContractPreview(documents)

  let choice = 0

  async function readTags(mine) {
    for (const file of files.value) {
      const untouched = JSON.stringify(file.fields)
      try {
        const meta = await musicApi.readAudioMeta(file.path)
        if (mine !== choice) return
        file.meta = meta
        file.audioProblem = audioProblemOf(meta)
        file.size = Number(meta?.file_size) || 0
        // Entries the creator made while the tags were read are kept.
        if (JSON.stringify(file.fields) === untouched)
          file.fields = trackFieldsFromMeta(ep.value, meta, file.name)
        if (!file.coverPreview && meta?.cover_base64) file.coverPreview = meta.cover_base64
      } catch {
        // A failed reading is silent: the upload reads the file itself.
        if (mine !== choice) return
      }
    }
  }

  function choose(paths) {
    const list = Array.isArray(paths) ? paths : []
    if (list.length === 0) {
      notice.value = NO_AUDIO
      return
    }
    notice.value = ''
    const mine = ++choice
    files.value = list.map((p, i) => newFile(p, i, list.length >= 2))
    step.value = 2
    sub.value = 'form'
    readTags(mine)
  }

  async function run(action, fallback) {
    try {
      return await action()
    } catch (e) {
      message.value = errorText(e, fallback)
      return null
    }
  }

  async function pick() {
    const paths = await run(() => musicApi.pickAudioFiles(), '无法打开文件选择窗口')
    if (paths !== null) choose(paths)
  }

  async function pickCover(file) {
    const path = await run(() => musicApi.pickCoverImage(), '无法打开图片选择窗口')
    if (!path) return
    file.coverPath = path
    try {
      file.coverPreview = localFileUrl(path)
    } catch {
      file.coverPreview = ''
    }
  }

  // A cover the web view cannot show is no image: a chosen one is dropped
  // with a word, the tag's own is left out of the submission.
  function coverUnreadable(file) {
    if (file.coverPath) {
      file.coverPath = ''
      message.value = '所选封面不是可用的图片，请选择 JPG、PNG、GIF 或 WEBP 图片'
    } else {
      file.tagCoverBroken = true
    }
    file.coverPreview = file.tagCoverBroken ? '' : (file.meta?.cover_base64 ?? '')
  }

  async function pickTrackStems(file) {
    const path = await run(() => musicApi.pickZipFile(), '无法打开文件选择窗口')
    if (path) file.stemsPath = path
  }

  async function pickSharedStems() {
    const path = await run(() => musicApi.pickZipFile(), '无法打开文件选择窗口')
    if (path) stemsPath.value = path
  }

  async function pickProofs() {
    const picked = await run(() => musicApi.pickProofFiles(), '无法打开文件选择窗口')
    if (!Array.isArray(picked) || picked.length === 0) return
    const added = addProofPaths(proofPaths.value, picked)
    proofPaths.value = added.paths
    proofNotice.value = added.notice
  }

  function removeProof(path) {
    proofPaths.value = proofPaths.value.filter((p) => p !== path)
  }

  async function pickAuth() {
    const path = await run(() => musicApi.pickAuthFile(), '无法打开文件选择窗口')
    if (path) authPath.value = path
  }

  function reset() {
    choice++
    step.value = 1
    sub.value = 'form'
    files.value = []
    notice.value = ''
    stemsPath.value = ''
    proofPaths.value = []
    proofNotice.value = ''
    authPath.value = ''
    Object.assign(
      copyright,
      freshCopyright({ start: copyright.copyrightStartDate, end: copyright.copyrightEndDate }),
    )
    contracts.value = []
    agreed.value = false
    signError.value = ''
    message.value = ''
    progress.value = []
    heading.value = ''
    isrcNotes.value = []
    stopped.value = false
  }

  async function cancel() {
    if (await confirm(CANCEL_QUESTION)) reset()
  }

  function check() {
    const result = validateOriginal({
      files: files.value,
      genresLoaded: genres().length > 0,
      stemsPath: stemsPath.value,
      proofPaths: proofPaths.value,
      copyright,
      authPath: authPath.value,
    })
    if (result.messages.length === 0) return true
    if (result.fileIndex >= 0) files.value[result.fileIndex].open = true
    message.value = result.messages.join('\n')
    reveal(result.section, result.fileIndex)
    return false
  }

  async function generateContracts() {
    if (generating.value) return
    message.value = ''
    if (!check()) return
    const first = files.value[0].fields
    const works = files.value.map((f) =>
      contractWork({ ...f.fields, fileName: f.name, duration: f.meta?.duration_secs }),
    )
    generating.value = true
    try {
      const result = await musicApi.contractGenerateBatch(
        token(),
        first.saleType === 'preorder' ? 'preorder' : ep.value ? 'ep' : first.trackType,
        [],
        works,
        {
          contractScene: 'original_upload',
          trackType: ep.value ? 'ep' : first.trackType,
          saleType: first.saleType,
        },
      )
      contracts.value = Array.isArray(result?.contracts) ? result.contracts : []
      agreed.value = false
      signError.value = ''
      sub.value = 'contract'
      documents.prefetch(contracts.value.map((c) => c.id))
    } catch (e) {
      message.value = errorText(e, '合同生成失败')
    } finally {
      generating.value = false
    }
  }

  function backToForm() {
    sub.value = 'form'
  }

  async function sign() {
    if (!agreed.value || signing.value || uploading.value) return
    signing.value = true
    signError.value = ''
    try {
      await musicApi.contractConfirmBatch(
        token(),
        contracts.value.map((c) => c.id),
      )
    } catch (e) {
      signError.value = errorText(e, '签署失败')
      return
    } finally {
      signing.value = false
    }
    await upload()
  }

  function submission(file, index, address, contractId, albumId) {
    const extra = { contract_id: String(contractId) }
    if (ep.value) {
      extra.release_format = 'ep'
      extra.ep_track_index = String(index)
      extra.ep_album_title = trim(file.fields.album) || trim(files.value[0].fields.album)
      if (albumId > 0) extra.ep_album_id = String(albumId)
    }
    return originalSubmission({
      tempAudioPath: address,
      fileName: file.name,
      fileSize: file.size || Number(file.meta?.file_size) || 0,
      fields: file.fields,
      id3: id3FromMeta(file.meta),
      contractId,
      copyright,
      coverLocalPath: file.coverPath,
      coverBase64: file.tagCoverBroken ? '' : (file.meta?.cover_base64 ?? ''),
      stemsPath: trim(file.stemsPath) || stemsPath.value,
      proofPaths: ep.value ? [] : proofPaths.value,
      authPath: authPath.value,
      extra,
    })
  }

  async function applyIsrc(file, index, trackId) {
    try {
      const f = file.fields
      await musicApi.submitOriginalIsrc(
        token(),
        trackId,
        isrcApplication({
          isrcMode: f.isrcMode,
          isrc: f.isrc,
          title: f.title,
          artist: f.artist,
          versionPreset: f.versionPreset,
          versionCustom: f.versionCustom,
          album: f.album,
          rightsHolder: copyright.copyrightOwner,
          year: f.year,
          duration: file.meta?.duration_secs,
        }),
      )
    } catch (e) {
      isrcNotes.value.push(`第 ${index + 1} 首上传成功，但ISRC处理失败：${errorText(e)}`)
    }
  }

  // Each track once, in order; the first failure ends the run and the
  // tracks submitted before it stay submitted.
  async function upload() {
    uploading.value = true
    stopped.value = false
    message.value = ''
    isrcNotes.value = []
    sub.value = 'uploading'
    progress.value = files.value.map((f) => ({ name: f.name, progress: 0, error: '' }))
    const contractId = releaseContractId(contracts.value)
    let albumId = 0
    const run = [...files.value]
    for (const [index, file] of run.entries()) {
      const item = progress.value[index]
      try {
        heading.value = `上传 ${file.name}…`
        const result = await withUploadProgress(
          file.path,
          99,
          (percent) => {
            if (percent > item.progress) item.progress = percent
          },
          () => musicApi.uploadAudioDirect(token(), file.path),
        )
        const address = trim(result?.file_path)
        if (!address) throw new Error('音频直传未返回地址')
        item.progress = 100
        heading.value = `音频已上传，正在提交分轨、封面与作品信息（${file.name}）…`
        const reply = await musicApi.submitOriginal(
          token(),
          submission(file, index, address, contractId, albumId),
        )
        const album = reply?.ep_album_id == null ? NaN : Number(reply.ep_album_id)
        if (Number.isFinite(album) && album > 0) albumId = album
        const trackId = reply?.track_id
        if (typeof trackId === 'number' && trackId > 0 && file.fields.isrcMode !== 'none') {
          await applyIsrc(file, index, trackId)
        }
      } catch (e) {
        item.error = errorText(e, '提交失败')
        message.value = errorText(e, '提交失败')
        uploading.value = false
        stopped.value = true
        return
      }
    }
    uploading.value = false
    step.value = 3
    onSuccess()
  }

  return {
    step,
    sub,
    files,
    ep,
    notice,
    stemsPath,
    proofPaths,
    proofNotice,
    authPath,
    copyright,
    contracts,
    agreed,
    generating,
    signing,
    uploading,
    signError,
    message,
    progress,
    heading,
    isrcNotes,
    stopped,
    preview: contractPreview.preview,
    showContract: contractPreview.show,
    closeContract: contractPreview.close,
    choose,
    pick,
    pickCover,
    coverUnreadable,
    pickTrackStems,
    pickSharedStems,
    pickProofs,
    removeProof,
    pickAuth,
    cancel,
    reset,
    generateContracts,
    backToForm,
    sign,
    toForm: () => (step.value = 2),
    toChoose: () => (step.value = 1),
  }
}
