// The batch upload: choose up to 20 files, set genre, price and publishing
// type, choose the distribution, read and sign the generated contracts,
// upload every file straight to the object store, then save the batch in
// one request. A batch is saved only when every file reached the store.
import { reactive, ref } from 'vue'
import { musicApi } from '../../../frame/api/musicApi.js'
import { useContractDocuments, useContractPreview } from '../shared/contractDocuments.js'
import { errorText } from '../shared/errorText.js'
import { withUploadProgress } from '../shared/uploadProgress.js'
import { genreName, releaseContractId } from '../uploadPayloads.js'
import {
  adoptMeta,
  batchSubmission,
  canLeaveEdit,
  chooseBatchFiles,
  contractWorks,
  coverUploadName,
} from './batchFiles.js'

function emptySettings() {
  return { genreId: '', price: '', publishType: '', preorderPrice: '', preorderStart: '', preorderEnd: '' }
}

export function useBatchUpload({ token, genres, onSuccess = () => {} }) {
  const step = ref('select')
  const files = ref([])
  const notice = ref('')
  const settings = reactive(emptySettings())
  const openIndex = ref(-1)

  const distribution = ref('')
  const partnerSites = ref([])
  const selectedSites = ref([])
  const loadingPartners = ref(false)
  const generating = ref(false)
  const distributionError = ref('')

  const contracts = ref([])
  const viewed = ref({})
  const agreed = ref(false)
  const signing = ref(false)
  const signError = ref('')
  const error = ref('')

  const documents = useContractDocuments(token)
  const contractPreview = useContractPreview(documents, {
    prependWithoutHead: true,
    onShown: (id) => (viewed.value[id] = true),
  })

  let partnersLoaded = false
  // Each choice of files and each contract generation counts up, so the
  // late answers of an earlier one are dropped.
  let choice = 0
  let generation = 0

  // The files of this choice, read one after the other from a copy of the
  // list: removing a file while the tags are read must not shift the rest
  // (the file after a removed one would be skipped and saved without tags).
  async function readTags(mine) {
    for (const file of [...files.value]) {
      if (mine !== choice) return
      if (!files.value.includes(file)) continue // removed meanwhile
      try {
        const meta = await musicApi.readAudioMeta(file.path)
        if (mine !== choice) return
        adoptMeta(file, meta)
      } catch (e) {
        if (mine !== choice) return
        // Only a file that cannot be reached at all fails the reading.
        file.checked = true
        file.audioProblem = errorText(e, '无法读取该文件')
      }
    }
  }

  function choose(paths) {
    const chosen = chooseBatchFiles(paths, settings, genres())
    notice.value = chosen.notice
    if (!chosen.files) return
    const mine = ++choice
    files.value = chosen.files
    openIndex.value = -1
    step.value = 'edit'
    readTags(mine)
  }

  async function pick() {
    try {
      choose(await musicApi.pickAudioFiles())
    } catch (e) {
      notice.value = errorText(e, '无法打开文件选择窗口')
    }
  }

  function setBatchGenre(id) {
    settings.genreId = id
    const name = genreName(genres(), id)
    for (const f of files.value) {
      f.edited.genreId = id
      f.edited.genreName = name
    }
  }

  function setFileGenre(file, id) {
    file.edited.genreId = id
    file.edited.genreName = genreName(genres(), id)
  }

  function setBatchPrice(price) {
    settings.price = price
    for (const f of files.value) f.edited.price = price
  }

  function remove(index) {
    files.value.splice(index, 1)
    if (openIndex.value === index) openIndex.value = -1
    else if (openIndex.value > index) openIndex.value--
    if (files.value.length === 0) step.value = 'select'
  }

  function toggle(index) {
    openIndex.value = openIndex.value === index ? -1 : index
  }

  function reset() {
    choice++
    generation++
    step.value = 'select'
    files.value = []
    notice.value = ''
    Object.assign(settings, emptySettings())
    openIndex.value = -1
    distribution.value = ''
    selectedSites.value = []
    generating.value = false
    distributionError.value = ''
    contracts.value = []
    viewed.value = {}
    agreed.value = false
    signError.value = ''
    error.value = ''
  }

  async function toDistribution() {
    if (!canLeaveEdit(files.value, settings) || loadingPartners.value) return
    if (!partnersLoaded) {
      loadingPartners.value = true
      try {
        const sites = await musicApi.contractGetPartnerSites(token())
        if (Array.isArray(sites)) {
          partnerSites.value = sites
          partnersLoaded = true
        }
      } catch {
        // Without partner sites only the official channel is offered.
      } finally {
        loadingPartners.value = false
      }
    }
    step.value = 'distribution'
  }

  function backToEdit() {
    generation++
    generating.value = false
    step.value = 'edit'
  }

  function partnerIds() {
    if (distribution.value !== 'with_partners') return []
    return selectedSites.value.map(Number).filter(Number.isInteger)
  }

  async function generateContracts() {
    if (!distribution.value || generating.value) return
    const mine = ++generation
    generating.value = true
    distributionError.value = ''
    try {
      const result = await musicApi.contractGenerateBatch(
        token(),
        settings.publishType || '',
        partnerIds(),
        contractWorks(files.value),
        {},
      )
      if (mine !== generation) return
      contracts.value = Array.isArray(result?.contracts) ? result.contracts : []
      viewed.value = {}
      agreed.value = false
      signError.value = ''
      step.value = 'contract'
      for (const c of contracts.value) viewed.value[c.id] = true
      documents.prefetch(contracts.value.map((c) => c.id))
    } catch (e) {
      if (mine === generation) distributionError.value = errorText(e, '合同生成失败')
    } finally {
      if (mine === generation) generating.value = false
    }
  }

  function backToDistribution() {
    step.value = 'distribution'
  }

  async function sign() {
    if (!agreed.value || signing.value) return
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

  async function uploadOne(file) {
    try {
      await withUploadProgress(
        file.path,
        100,
        (percent) => {
          if (percent > file.progress) file.progress = percent
        },
        async () => {
          file.progress = Math.max(file.progress, 1)
          const result = await musicApi.uploadAudioDirect(token(), file.path)
          const address = String(result?.file_path ?? '').trim()
          if (!address) throw new Error('七牛直传成功但未返回文件地址')
          file.tempPath = address
          const cover = file.meta?.cover_base64
          if (cover && !file.coverBroken && !file.coverPath) {
            const uploaded = await musicApi.uploadCoverBase64Direct(
              token(),
              cover,
              coverUploadName(file.name, cover),
            )
            file.coverPath = String(uploaded?.url ?? '')
          }
        },
      )
      file.progress = 100
    } catch (e) {
      file.error = errorText(e, '七牛直传失败')
      file.progress = 100
    }
  }

  // Uploads every file again, then saves the batch when all reached the store.
  async function upload() {
    error.value = ''
    for (const f of files.value) {
      f.error = ''
      f.progress = 0
      f.tempPath = ''
    }
    step.value = 'uploading'
    const contractId = releaseContractId(contracts.value)
    const batch = [...files.value]
    for (const file of batch) await uploadOne(file)

    if (batch.some((f) => f.error || !f.tempPath)) {
      for (const f of batch) if (!f.error && !f.tempPath) f.error = '七牛直传未完成，未提交到后台'
      const failed = batch.filter((f) => f.error).length
      error.value = `批量上传未完成：${failed} 首直传七牛失败，已停止提交，避免后台缺曲。请查看失败文件后重试。`
      step.value = 'error'
      return
    }

    step.value = 'processing'
    try {
      await musicApi.submitBatch(
        token(),
        batchSubmission({
          contractId,
          partnerSiteIds: partnerIds(),
          files: batch,
          settings,
          genres: genres(),
        }),
      )
      step.value = 'success'
      onSuccess()
    } catch (e) {
      error.value = errorText(e, '提交失败')
      step.value = 'error'
    }
  }

  return {
    step,
    files,
    notice,
    settings,
    openIndex,
    distribution,
    partnerSites,
    selectedSites,
    loadingPartners,
    generating,
    distributionError,
    contracts,
    viewed,
    agreed,
    signing,
    signError,
    error,
    preview: contractPreview.preview,
    showContract: contractPreview.show,
    closeContract: contractPreview.close,
    pick,
    choose,
    setBatchGenre,
    setFileGenre,
    setBatchPrice,
    remove,
    toggle,
    reset,
    toDistribution,
    backToEdit,
    generateContracts,
    backToDistribution,
    sign,
    retry: upload,
  }
}
