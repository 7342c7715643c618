import { afterEach, describe, expect, it, vi } from 'vitest'
import UploadMusicPage from '../src/pages/music/UploadMusicPage.vue'
import { validateOriginal } from '../src/pages/music/original/originalValidation.js'
import { addProofPaths } from '../src/pages/music/original/useOriginalUpload.js'
import { defaultTrackFields } from '../src/pages/music/uploadPayloads.js'
import { removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { deferred, installUploadWorld, settle } from './support/uploadWorld.js'
import { answerPageDialogs, clearPageDialogs } from './support/pageDialogs.js'

afterEach(() => {
  removeFakeShell()
  clearPageDialogs()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

const $ = (wrapper, id) => wrapper.find(`[data-testid="${id}"]`)
const $$ = (wrapper, id) => wrapper.findAll(`[data-testid="${id}"]`)
const flowState = (wrapper) => {
  const f = $(wrapper, 'original-flow')
  return `${f.attributes('data-step')}/${f.attributes('data-sub')}`
}

describe('validateOriginal', () => {
  const good = (extra = {}) => ({
    stemsPath: '',
    fields: {
      ...defaultTrackFields(false),
      artist: 'Mia',
      title: 'Song',
      year: '2030',
      genreId: '21',
      ...extra,
    },
  })
  const release = (over = {}) => ({
    files: [good()],
    genresLoaded: true,
    stemsPath: '/s.zip',
    proofPaths: [],
    copyright: { copyrightType: 'personal', copyrightOwner: 'Mia', agreeTerms: true },
    authPath: '',
    ...over,
  })

  it.each([
    ['nothing to fix', release(), [], -1, ''],
    ['no files', release({ files: [] }), ['请先选择音频文件'], -1, 'track'],
    [
      'an empty single track form',
      release({
        files: [good({ artist: ' ', title: '', year: '20', genreId: '', price: '-1' })],
        copyright: { copyrightType: 'company', copyrightOwner: '', agreeTerms: false },
        stemsPath: '',
      }),
      [
        '请填写艺人名',
        '请填写歌曲本名',
        '发行年份需为 4 位数字',
        '请选择流派',
        '正式价格不能为负数',
        '请上传原创证明：分轨 ZIP、工程截图或制作录屏至少一种（在「版权信息」上方）',
        '请填写版权方',
        '请勾选「我已阅读并同意以上协议」',
        '公司授权需要上传授权证明',
      ],
      0,
      'track',
    ],
    [
      'a price that is no number',
      release({ files: [good({ price: 'abc' })] }),
      ['请填写正式价格'],
      0,
      'track',
    ],
    [
      'a missing genre list',
      release({ files: [good({ genreId: '' })], genresLoaded: false }),
      ['流派列表没有加载出来，请退出上传页再进入'],
      0,
      'track',
    ],
    [
      'release rules only',
      release({
        stemsPath: '',
        proofPaths: [],
        copyright: { copyrightType: 'personal', copyrightOwner: 'M', agreeTerms: true },
      }),
      ['请上传原创证明：分轨 ZIP、工程截图或制作录屏至少一种（在「版权信息」上方）'],
      -1,
      'proof',
    ],
    ['two screenshots as proof', release({ stemsPath: '', proofPaths: ['/a.png', '/b.png'] }), [], -1, ''],
    [
      'company copyright without a document',
      release({ copyright: { copyrightType: 'company', copyrightOwner: 'Co', agreeTerms: true } }),
      ['公司授权需要上传授权证明'],
      -1,
      'copyright',
    ],
    [
      'link, preorder price and ISRC',
      release({
        files: [
          good({
            externalReleased: 'yes',
            saleType: 'preorder',
            isrcMode: 'register',
            isrc: 'CN1',
          }),
        ],
      }),
      ['请填写其他网站上架链接', '请填写预购价', 'ISRC编码格式错误，请填写12位编码（示例：CNA012400001）'],
      0,
      'track',
    ],
    [
      'a negative preorder price',
      release({ files: [good({ saleType: 'preorder', preorderPrice: '-3' })] }),
      ['预购价不能为负数'],
      0,
      'track',
    ],
    [
      'a file whose content is no audio',
      release({
        files: [
          { ...good(), meta: { duration_secs: 0 } },
          { ...good(), meta: { duration_secs: 61 } },
        ],
      }),
      [
        '第 1 首：音频文件读不出时长，不是可识别的音频，请换一个文件',
        '第 1 首：请上传分轨 ZIP',
        '第 2 首：请上传分轨 ZIP',
      ],
      0,
      'track',
    ],
    [
      'an EP whose second track lacks its stems',
      release({
        stemsPath: '',
        files: [
          good({ trackType: 'ep' }),
          good({ trackType: 'original', title: '' }),
          good({ trackType: 'exclusive' }),
        ],
      }),
      ['第 2 首：请填写歌曲本名', '第 2 首：请上传分轨 ZIP', '第 3 首：请上传分轨 ZIP'],
      1,
      'track',
    ],
    [
      'an EP of tracks of type ep without stems',
      release({ stemsPath: '', files: [good({ trackType: 'ep' }), good({ trackType: 'ep' })] }),
      [],
      -1,
      '',
    ],
  ])('%s', (_, input, messages, fileIndex, section) => {
    expect(validateOriginal(input)).toEqual({ messages, fileIndex, section })
  })
})

describe('proof files', () => {
  it('adds picked paths without repeats and keeps at most nine', () => {
    expect(addProofPaths(['/a.png'], ['/a.png', '/b.mp4'])).toEqual({
      paths: ['/a.png', '/b.mp4'],
      notice: '',
    })
    const twelve = Array.from({ length: 12 }, (_, i) => `/p/${i}.png`)
    expect(addProofPaths([], twelve)).toEqual({
      paths: twelve.slice(0, 9),
      notice: '截图与录屏最多 9 个，已保留前 9 个',
    })
  })
})

async function openOriginal(world) {
  const { wrapper } = await mountPage(UploadMusicPage, { path: '/studio/upload-music' })
  await settle()
  await $(wrapper, 'upload-tab-original').trigger('click')
  await settle()
  return { wrapper, shell: world.shell }
}

async function drop(shell, paths) {
  shell.emit('korval://drag-drop', { paths, position: { x: 1, y: 1 } })
  await settle()
}

// Fills what the tags cannot give for every track form, opening each.
async function fillTracks(wrapper, count, fill = {}) {
  for (let i = 0; i < count; i++) {
    const form = () => wrapper.find(`[data-testid="track-fields"][data-index="${i}"]`)
    if (!form().exists()) await $$(wrapper, 'ep-track-head')[i].trigger('click')
    await form().find('[data-testid="field-genre"]').setValue('21')
    for (const [id, value] of Object.entries(fill[i] ?? {}))
      await form().find(`[data-testid="${id}"]`).setValue(value)
  }
}

async function fillRelease(wrapper, owner = 'Mia Music') {
  await $(wrapper, 'copyright-owner').setValue(owner)
  await $(wrapper, 'copyright-agree').setValue(true)
}

async function confirmAndSign(wrapper) {
  await $(wrapper, 'original-confirm').trigger('click')
  await settle()
  await $(wrapper, 'contract-agree').setValue(true)
  await $(wrapper, 'contract-sign').trigger('click')
  await settle(40)
}

describe('original upload flow', () => {
  it('shows every message, opens the first failing track and scrolls it into view', async () => {
    const scrolled = []
    vi.spyOn(window.HTMLElement.prototype, 'scrollIntoView').mockImplementation(function (options) {
      scrolled.push([this.dataset.section, this.dataset.index, options])
    })
    const world = installUploadWorld()
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/Mia - One.mp3', '/m/Two.mp3'])
    await $$(wrapper, 'ep-track-head')[0].trigger('click')
    await $(wrapper, 'original-confirm').trigger('click')
    await settle()
    expect($(wrapper, 'original-message').text().split('\n')).toEqual([
      '第 1 首：请选择流派',
      '第 2 首：请填写艺人名',
      '第 2 首：请选择流派',
      '请填写版权方',
      '请勾选「我已阅读并同意以上协议」',
    ])
    expect(wrapper.find('[data-testid="track-fields"][data-index="0"]').exists()).toBe(true)
    expect(scrolled).toEqual([['track', '0', { behavior: 'smooth', block: 'center' }]])
    expect(shell.callsOf('contract_generate_batch')).toHaveLength(0)
  })

  it('names a file that is no audio beside it as soon as its reading ends, before anything is filled', async () => {
    const read = deferred()
    const world = installUploadWorld()
    world.shell.handlers.music_read_audio_meta = () => read.promise
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/notes.mp3'])
    expect($(wrapper, 'original-not-audio').exists()).toBe(false)
    read.resolve({ title: '', duration_secs: 0, file_size: 12 })
    await settle()
    expect($(wrapper, 'original-not-audio').text()).toBe(
      '「notes.mp3」音频文件读不出时长，不是可识别的音频，请换一个文件',
    )
    await $(wrapper, 'original-back').trigger('click')
    await settle()
    expect($(wrapper, 'original-chosen').find('[data-testid="original-not-audio"]').exists()).toBe(true)
  })

  it('marks the EP track that is no audio and a negative price as errors on its row', async () => {
    const world = installUploadWorld({ metas: { '/m/b.mp3': { duration_secs: 0 } } })
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/a.mp3', '/m/b.mp3'])
    const heads = $$(wrapper, 'ep-track')
    expect(heads[0].find('[data-testid="original-not-audio"]').exists()).toBe(false)
    expect(heads[1].find('[data-testid="original-not-audio"]').classes()).toContain('badge-red')
    await wrapper.find('[data-testid="field-price"]').setValue('-3')
    const price = $$(wrapper, 'ep-track-price')[0]
    expect(price.text()).toBe('价格无效')
    expect(price.classes()).toContain('badge-red')
    expect($$(wrapper, 'ep-track-price')[1].classes()).toContain('badge-green')
  })

  it('uploads an EP track by track, chained by the album id the server returns', async () => {
    const world = installUploadWorld({
      metas: {
        // reads that failed: no duration is known
        '/m/a.mp3': new Error('读取失败'),
        '/m/b.mp3': { album: 'B', duration_secs: 61 },
        '/m/c.mp3': new Error('读取失败'),
      },
      handlers: {
        music_submit_original: ({ data }) => ({
          track_id: 5000 + Number(data.ep_track_index),
          ep_album_id: data.ep_album_id ? Number(data.ep_album_id) : 301,
        }),
      },
    })
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/a.mp3', '/m/b.mp3', '/m/c.mp3'])
    await fillTracks(wrapper, 3, {
      0: { 'field-artist': 'Mia' },
      1: { 'field-artist': 'Mia' },
      2: { 'field-artist': 'Mia' },
    })
    await fillRelease(wrapper)
    await confirmAndSign(wrapper)

    const [generate] = shell.callsOf('contract_generate_batch')
    expect(generate.args).toMatchObject({
      publishType: 'ep',
      partnerSiteIds: [],
      contractScene: 'original_upload',
      trackType: 'ep',
      saleType: 'immediate',
    })
    expect(generate.args.worksList.map((w) => [w.title, w.duration, w.audio_format])).toEqual([
      ['a', '—', 'MP3'],
      ['b', '1:01', 'MP3'],
      ['c', '—', 'MP3'],
    ])
    const sent = shell.callsOf('music_submit_original').map((c) => c.args.data)
    expect(sent.map((d) => [d.release_format, d.ep_track_index, d.ep_album_title, d.ep_album_id])).toEqual([
      ['ep', '0', '', undefined],
      ['ep', '1', 'B', '301'],
      ['ep', '2', '', '301'],
    ])
    expect(sent.every((d) => d.proof_local_paths.length === 0 && d.stems_local_path === '')).toBe(true)
    expect(sent[0].contract_id).toBe('900')
    expect(shell.callsOf('music_submit_original_isrc')).toHaveLength(0)
    expect(flowState(wrapper)).toBe('3/uploading')
    expect($(wrapper, 'original-done').text()).toContain('系统将自动处理音频并审核版权')
  })

  it('sends a single release with its proofs, follows progress up to 99 and applies for an ISRC', async () => {
    const world = installUploadWorld({
      metas: {
        '/m/Mia - Song.mp3': {
          file_size: 777,
          duration_secs: 200.4,
          cover_base64: 'data:image/png;base64,AA',
        },
      },
    })
    const upload = deferred()
    world.shell.handlers.music_upload_audio_direct = () => upload.promise
    world.shell.handlers.pick_zip_file = () => '/m/stems.zip'
    world.shell.handlers.pick_proof_files = () => ['/m/shot.PNG', '/m/take.MOV']
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/Mia - Song.mp3'])
    await fillTracks(wrapper, 1, { 0: { 'field-isrc-mode': 'apply' } })
    await $(wrapper, 'proof-stems').trigger('click')
    await $(wrapper, 'proof-add').trigger('click')
    await settle()
    expect($$(wrapper, 'proof-tag').map((t) => t.text())).toEqual(['ZIP', '截图', '录屏'])
    await fillRelease(wrapper)
    await confirmAndSign(wrapper)

    expect(flowState(wrapper)).toBe('2/uploading')
    expect($(wrapper, 'upload-heading').text()).toBe('上传 Mia - Song.mp3…')
    const state = () => $(wrapper, 'upload-item-state').text()
    const seen = []
    for (const percent of [0, 50.5, 20, 100]) {
      shell.emit('music-upload-progress', { file_path: '/m/Mia - Song.mp3', percent })
      await settle(1)
      seen.push(state())
    }
    expect(seen).toEqual(['1%', '51%', '51%', '99%'])
    upload.resolve({ file_path: 'http://store/song.mp3' })
    await settle(40)

    const [sub] = shell.callsOf('music_submit_original')
    expect(sub.args.data).toMatchObject({
      temp_audio_path: 'http://store/song.mp3',
      original_filename: 'Mia - Song.mp3',
      file_size: '777',
      artist: 'Mia',
      title: 'Song',
      stems_local_path: '/m/stems.zip',
      proof_local_paths: ['/m/shot.PNG', '/m/take.MOV'],
      cover_base64: 'data:image/png;base64,AA',
      auth_local_path: '',
      copyright_owner: 'Mia Music',
      contract_id: '900',
    })
    expect(sub.args.data).not.toHaveProperty('release_format')
    const [isrc] = shell.callsOf('music_submit_original_isrc')
    expect(isrc.args.trackId).toBe(5001)
    expect(isrc.args.data).toMatchObject({
      p_rights_holder: 'Mia Music',
      duration_seconds: 200,
      isrc_code: '',
    })
    expect(shell.listenerCount('music-upload-progress')).toBe(0)
    expect(flowState(wrapper)).toBe('3/uploading')
  })

  it.each([
    ['without a track id', { ep_album_id: null }],
    ['with a track id as text', { track_id: '5001' }],
    ['with a track id of 0', { track_id: 0 }],
  ])('applies for no ISRC when the reply comes %s', async (_, reply) => {
    const world = installUploadWorld({ handlers: { music_submit_original: () => reply } })
    world.shell.handlers.pick_zip_file = () => '/m/stems.zip'
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/Mia - Song.mp3'])
    await fillTracks(wrapper, 1, { 0: { 'field-isrc-mode': 'apply' } })
    await $(wrapper, 'proof-stems').trigger('click')
    await fillRelease(wrapper)
    await confirmAndSign(wrapper)
    expect(shell.callsOf('music_submit_original_isrc')).toHaveLength(0)
    expect(flowState(wrapper)).toBe('3/uploading')
  })

  it('collects ISRC failures as notes and still finishes', async () => {
    const world = installUploadWorld({
      handlers: {
        music_submit_original_isrc: () => {
          throw '作品不存在'
        },
      },
    })
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/a.mp3', '/m/b.mp3'])
    await fillTracks(wrapper, 2, {
      0: { 'field-artist': 'Mia', 'field-isrc-mode': 'apply' },
      1: { 'field-artist': 'Mia', 'field-isrc-mode': 'apply' },
    })
    await fillRelease(wrapper)
    await confirmAndSign(wrapper)
    expect($(wrapper, 'original-isrc-notes').text()).toBe(
      '第 1 首上传成功，但ISRC处理失败：作品不存在；第 2 首上传成功，但ISRC处理失败：作品不存在',
    )
  })

  it('stops at the first failed submission and keeps the earlier tracks submitted', async () => {
    let n = 0
    const world = installUploadWorld({
      handlers: {
        music_submit_original: () => {
          if (++n === 2) throw ''
          return { track_id: 5000 + n, ep_album_id: 301 }
        },
      },
    })
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/a.mp3', '/m/b.mp3', '/m/c.mp3'])
    await fillTracks(wrapper, 3, {
      0: { 'field-artist': 'Mia' },
      1: { 'field-artist': 'Mia' },
      2: { 'field-artist': 'Mia' },
    })
    await fillRelease(wrapper)
    await confirmAndSign(wrapper)
    expect(shell.callsOf('music_submit_original')).toHaveLength(2)
    expect(world.uploads).toEqual(['/m/a.mp3', '/m/b.mp3'])
    expect($$(wrapper, 'upload-item-state').map((s) => s.text())).toEqual(['100%', '失败', '0%'])
    expect($(wrapper, 'original-message').text()).toBe('提交失败')
    expect(flowState(wrapper)).toBe('2/uploading')
    expect(shell.listenerCount('music-upload-progress')).toBe(0)
  })

  it('sends the authorisation document only while the copyright is a company', async () => {
    const world = installUploadWorld()
    world.shell.handlers.pick_zip_file = () => '/m/stems.zip'
    world.shell.handlers.pick_auth_file = () => '/m/auth.pdf'
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/Mia - Song.mp3'])
    await fillTracks(wrapper, 1)
    await $(wrapper, 'proof-stems').trigger('click')
    await fillRelease(wrapper)
    await $(wrapper, 'copyright-type').setValue('company')
    await $(wrapper, 'original-confirm').trigger('click')
    await settle()
    expect($(wrapper, 'original-message').text()).toBe('公司授权需要上传授权证明')
    await $(wrapper, 'copyright-auth').trigger('click')
    await settle()
    await $(wrapper, 'copyright-type').setValue('personal')
    await confirmAndSign(wrapper)
    expect(shell.callsOf('music_submit_original')[0].args.data.auth_local_path).toBe('')
  })

  it('drops a chosen cover that is no image and leaves out a tag cover that cannot be shown', async () => {
    const world = installUploadWorld({
      metas: { '/m/Mia - Song.mp3': { cover_base64: 'data:image/jpeg;base64,bm90IGFuIGltYWdl' } },
    })
    world.shell.handlers.pick_image_file = () => '/m/notes.jpg'
    world.shell.handlers.pick_zip_file = () => '/m/stems.zip'
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/Mia - Song.mp3'])
    const cover = () => $(wrapper, 'track-cover').find('img')
    expect(cover().attributes('src')).toBe('data:image/jpeg;base64,bm90IGFuIGltYWdl')
    await $(wrapper, 'track-cover').trigger('click')
    await settle()
    expect(cover().attributes('src')).toBe('korval-asset://localhost/m/notes.jpg')
    await cover().trigger('error')
    expect($(wrapper, 'original-message').text()).toBe(
      '所选封面不是可用的图片，请选择 JPG、PNG、GIF 或 WEBP 图片',
    )
    await cover().trigger('error')
    expect(cover().exists()).toBe(false)
    expect($(wrapper, 'track-cover-state').text()).toBe('源文件 ID3 未内嵌封面图，请手动上传')
    await fillTracks(wrapper, 1)
    await $(wrapper, 'proof-stems').trigger('click')
    await fillRelease(wrapper)
    await confirmAndSign(wrapper)
    expect(shell.callsOf('music_submit_original')[0].args.data).toMatchObject({
      cover_local_path: '',
      cover_base64: '',
    })
  })

  it('keeps nine of twelve proof files and says so', async () => {
    const world = installUploadWorld()
    world.shell.handlers.pick_proof_files = () => Array.from({ length: 12 }, (_, i) => `/p/${i}.jpg`)
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/a.mp3'])
    await $(wrapper, 'proof-add').trigger('click')
    await settle()
    expect($$(wrapper, 'proof-item')).toHaveLength(9)
    expect($(wrapper, 'proof-notice').text()).toBe('截图与录屏最多 9 个，已保留前 9 个')
  })

  it('cancels only after asking, and keeps the copyright dates', async () => {
    const world = installUploadWorld()
    const answers = [false, true]
    const confirm = answerPageDialogs(() => answers.shift())
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/a.mp3'])
    await $(wrapper, 'copyright-start').setValue('2031-01-01')
    await fillRelease(wrapper)
    await $(wrapper, 'original-cancel').trigger('click')
    expect(flowState(wrapper)).toBe('2/form')
    await $(wrapper, 'original-cancel').trigger('click')
    await settle()
    expect(confirm).toHaveBeenLastCalledWith(
      'confirm',
      '确定取消本次原创上传并清除当前已选文件与填写内容吗？',
    )
    expect(flowState(wrapper)).toBe('1/form')
    expect($(wrapper, 'original-chosen').exists()).toBe(false)
    await drop(shell, ['/m/a.mp3'])
    expect($(wrapper, 'copyright-start').element.value).toBe('2031-01-01')
    expect($(wrapper, 'copyright-owner').element.value).toBe('')
    expect($(wrapper, 'copyright-agree').element.checked).toBe(false)
  })

  it('shows the contract generation failure and stays on the form', async () => {
    const world = installUploadWorld({
      handlers: {
        contract_generate_batch: () => {
          throw ''
        },
      },
    })
    world.shell.handlers.pick_zip_file = () => '/m/stems.zip'
    const { wrapper, shell } = await openOriginal(world)
    await drop(shell, ['/m/Mia - Song.mp3'])
    await fillTracks(wrapper, 1, { 0: { 'field-isrc-mode': 'register', 'field-isrc': 'cn-a01-24-00001' } })
    await $(wrapper, 'proof-stems').trigger('click')
    await fillRelease(wrapper)
    await $(wrapper, 'original-confirm').trigger('click')
    await settle()
    expect($(wrapper, 'original-message').text()).toBe('合同生成失败')
    expect(flowState(wrapper)).toBe('2/form')
    expect(shell.callsOf('contract_generate_batch')[0].args.worksList[0]).toMatchObject({
      isrc: 'CNA012400001',
      isrc_mode: 'register',
    })
  })
})
