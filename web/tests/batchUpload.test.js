import { afterEach, describe, expect, it } from 'vitest'
import UploadMusicPage from '../src/pages/music/UploadMusicPage.vue'
import { audioPathsFromDrop, pointInside } from '../src/pages/music/shared/audioDropZone.js'
import { coverUploadName } from '../src/pages/music/batch/batchFiles.js'
import { removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { deferred, installUploadWorld, settle } from './support/uploadWorld.js'

afterEach(() => {
  removeFakeShell()
  document.body.innerHTML = ''
})

const $ = (wrapper, id) => wrapper.find(`[data-testid="${id}"]`)
const $$ = (wrapper, id) => wrapper.findAll(`[data-testid="${id}"]`)
const step = (wrapper) => $(wrapper, 'batch-flow').attributes('data-step')

async function openPage(world) {
  const { wrapper } = await mountPage(UploadMusicPage, { path: '/studio/upload-music' })
  await settle()
  return { wrapper, shell: world.shell }
}

async function drop(shell, paths) {
  shell.emit('korval://drag-drop', { paths, position: { x: 10, y: 10 } })
  await settle()
}

// Drops the files, sets the batch genre and walks to the contract step.
async function toContracts(wrapper, shell, paths, { publishType = '' } = {}) {
  await drop(shell, paths)
  await $(wrapper, 'batch-genre').setValue('21')
  if (publishType) await $(wrapper, 'batch-publish-type').setValue(publishType)
  await $(wrapper, 'batch-next').trigger('click')
  await settle()
  await $(wrapper, 'distribution-official').setValue(true)
  await $(wrapper, 'distribution-confirm').trigger('click')
  await settle()
}

async function signAndUpload(wrapper) {
  await $(wrapper, 'contract-agree').setValue(true)
  await $(wrapper, 'contract-sign').trigger('click')
  await settle(30)
}

const paths = (n, ext = 'mp3') => Array.from({ length: n }, (_, i) => `/music/track${i + 1}.${ext}`)

describe('dropped files', () => {
  it('keeps audio files only, once each, whatever the letter case', () => {
    expect(
      audioPathsFromDrop([
        ' /a/x.MP3 ',
        '/a/x.MP3',
        '',
        '/a/notes.txt',
        '/a/b.wav',
        '/a/c.aif',
        '/a/d.ogg',
        '/a/.flac.d/e',
      ]),
    ).toEqual(['/a/x.MP3', '/a/b.wav', '/a/c.aif'])
  })

  it('tests the hover position in page pixels', () => {
    const el = { getBoundingClientRect: () => ({ left: 100, right: 300, top: 50, bottom: 150 }) }
    expect(pointInside(el, { x: 500, y: 200 }, 2)).toBe(true)
    expect(pointInside(el, { x: 500, y: 200 }, 1)).toBe(false)
    expect(pointInside(null, { x: 1, y: 1 }, 1)).toBe(false)
  })

  it('marks the zone while files hover over it and clears the mark when they leave', async () => {
    const world = installUploadWorld()
    const { wrapper, shell } = await openPage(world)
    const zone = $(wrapper, 'audio-drop-zone')
    zone.element.getBoundingClientRect = () => ({ left: 100, right: 300, top: 50, bottom: 150 })
    shell.emit('korval://drag-enter', { paths: ['/a.mp3'], position: { x: 400, y: 200 } })
    await settle()
    expect(zone.attributes('data-hover')).toBe('yes')
    expect($(wrapper, 'audio-drop-heading').text()).toBe('松开即可添加')
    shell.emit('korval://drag-over', { paths: ['/a.mp3'], position: { x: 700, y: 200 } })
    await settle()
    expect(zone.attributes('data-hover')).toBe('no')
    shell.emit('korval://drag-over', { paths: ['/a.mp3'], position: { x: 400, y: 200 } })
    shell.emit('korval://drag-leave', {})
    await settle()
    expect(zone.attributes('data-hover')).toBe('no')
    expect($(wrapper, 'audio-drop-heading').text()).toBe('点击或拖入音频文件批量上传')
  })

  it('keeps the first 20 of 21 files and says so', async () => {
    const world = installUploadWorld()
    const { wrapper, shell } = await openPage(world)
    await drop(shell, ['/music/cover.jpg', ...paths(21)])
    expect(step(wrapper)).toBe('edit')
    expect($$(wrapper, 'batch-row')).toHaveLength(20)
    expect($(wrapper, 'batch-count').text()).toBe('20 个文件 · 一次最多 20 个，已保留前 20 个')
    expect(shell.callsOf('music_read_audio_meta').map((c) => c.args.filePath)).toEqual(paths(20))
  })

  it('says so when a drop holds no audio, and ignores drops once past choosing', async () => {
    const world = installUploadWorld()
    const { wrapper, shell } = await openPage(world)
    await drop(shell, ['/music/a.txt', '/music/b.jpg'])
    expect(step(wrapper)).toBe('select')
    expect($(wrapper, 'batch-notice').text()).toBe('没有识别到音频，请拖入 MP3、WAV、FLAC 或 M4A')
    await drop(shell, paths(2))
    expect($$(wrapper, 'batch-row')).toHaveLength(2)
    await drop(shell, paths(5))
    expect($$(wrapper, 'batch-row')).toHaveLength(2)
  })

  it('reads the tags one file after the other and fills only what is still empty', async () => {
    const first = deferred()
    const world = installUploadWorld({
      metas: { '/music/track2.mp3': { title: ' Tagged ', artist: 'Mia', file_size: 2 * 1048576 } },
    })
    const readMeta = world.shell.handlers.music_read_audio_meta
    world.shell.handlers.music_read_audio_meta = (args) =>
      args.filePath === '/music/track1.mp3' ? first.promise : readMeta(args)
    const { wrapper, shell } = await openPage(world)
    await drop(shell, paths(2))
    expect(shell.callsOf('music_read_audio_meta')).toHaveLength(1)
    first.reject('读取失败')
    await settle()
    expect(shell.callsOf('music_read_audio_meta')).toHaveLength(2)
    const rows = $$(wrapper, 'batch-row')
    expect(rows[0].find('[data-testid="batch-row-title"]').text()).toBe('track1')
    expect(rows[0].find('[data-testid="batch-row-size"]').text()).toBe('--')
    expect(rows[1].find('[data-testid="batch-row-title"]').text()).toBe('Tagged')
    expect(rows[1].find('[data-testid="batch-row-artist"]').text()).toBe('Mia')
    expect(rows[1].find('[data-testid="batch-row-size"]').text()).toBe('2.0 MB')
  })
})

describe('removing while tags are read', () => {
  it('reads every file that is left, whichever is removed meanwhile', async () => {
    const first = deferred()
    const world = installUploadWorld({
      metas: {
        '/music/track2.mp3': { title: 'Second', duration_secs: 200, file_size: 1048576 },
        '/music/track3.mp3': { title: 'Third', duration_secs: 180, file_size: 3 * 1048576 },
      },
    })
    const readMeta = world.shell.handlers.music_read_audio_meta
    world.shell.handlers.music_read_audio_meta = (args) =>
      args.filePath === '/music/track1.mp3' ? first.promise : readMeta(args)
    const { wrapper, shell } = await openPage(world)
    await drop(shell, paths(3))
    // The first file is being read when it is removed.
    await $$(wrapper, 'batch-row-remove')[0].trigger('click')
    first.resolve({ ...readMeta({ filePath: '/music/track1.mp3' }), title: 'First' })
    await settle()
    expect(shell.callsOf('music_read_audio_meta').map((c) => c.args.filePath)).toEqual([
      '/music/track1.mp3',
      '/music/track2.mp3',
      '/music/track3.mp3',
    ])
    const rows = $$(wrapper, 'batch-row')
    expect(rows.map((r) => r.find('[data-testid="batch-row-title"]').text())).toEqual(['Second', 'Third'])
    expect(rows.map((r) => r.find('[data-testid="batch-row-size"]').text())).toEqual(['1.0 MB', '3.0 MB'])
  })
})

describe('editing the batch', () => {
  it.each([
    ['no genre', '', '', '', true],
    ['a genre', '21', '', '', false],
    ['a preorder without a price', '21', 'preorder', '', true],
    ['a preorder at 0', '21', 'preorder', '0', true],
    ['a preorder above 0', '21', 'preorder', '0.5', false],
  ])('with %s the next step is %s', async (_, genre, type, preorderPrice, disabled) => {
    const world = installUploadWorld()
    const { wrapper, shell } = await openPage(world)
    await drop(shell, paths(1))
    if (genre) await $(wrapper, 'batch-genre').setValue(genre)
    if (type) await $(wrapper, 'batch-publish-type').setValue(type)
    if (preorderPrice) await $(wrapper, 'batch-preorder-price').setValue(preorderPrice)
    expect($(wrapper, 'batch-next').attributes('disabled') !== undefined).toBe(disabled)
  })

  it('writes the batch genre and price into every file and shows them as chips', async () => {
    const world = installUploadWorld()
    const { wrapper, shell } = await openPage(world)
    await drop(shell, paths(2))
    await $(wrapper, 'batch-genre').setValue('21')
    await $(wrapper, 'batch-price').setValue('9.9')
    const rows = $$(wrapper, 'batch-row')
    expect(rows.map((r) => r.find('[data-testid="batch-row-genre"]').text())).toEqual(['House', 'House'])
    expect(rows.map((r) => r.find('[data-testid="batch-row-price"]').text())).toEqual(['¥9.90', '¥9.90'])
    // One file's own price wins over the batch's; removing every file goes back to choosing.
    await rows[0].find('.cursor-pointer').trigger('click')
    await $(wrapper, 'edit-price').setValue('0')
    expect($$(wrapper, 'batch-row-price').map((r) => r.text())).toEqual(['免费', '¥9.90'])
    await $$(wrapper, 'batch-row-remove')[0].trigger('click')
    await $$(wrapper, 'batch-row-remove')[0].trigger('click')
    expect(step(wrapper)).toBe('select')
  })
})

describe('what is refused before any contract', () => {
  it('a file whose content is no audio is named on its row and stops the batch', async () => {
    // The native reading finds no audio in a text file named .mp3.
    const world = installUploadWorld({
      metas: { '/music/track2.mp3': { duration_secs: 0, file_size: 12 } },
    })
    const { wrapper, shell } = await openPage(world)
    await drop(shell, paths(2))
    await $(wrapper, 'batch-genre').setValue('21')
    const rows = $$(wrapper, 'batch-row')
    expect(rows[0].find('[data-testid="batch-row-not-audio"]').exists()).toBe(false)
    expect(rows[1].find('[data-testid="batch-row-not-audio"]').text()).toBe(
      '不是可识别的音频（读不出时长），请移除后再继续',
    )
    expect($(wrapper, 'batch-edit-refusal').text()).toBe(
      '「track2.mp3」不是可识别的音频（读不出时长），请移除后再继续',
    )
    expect($(wrapper, 'batch-next').attributes('disabled')).toBeDefined()
    await $(wrapper, 'batch-next').trigger('click')
    await settle()
    expect(step(wrapper)).toBe('edit')
    expect(shell.callsOf('contract_generate_batch')).toHaveLength(0)
    // Removed, the rest goes on.
    await $$(wrapper, 'batch-row-remove')[1].trigger('click')
    expect($(wrapper, 'batch-edit-refusal').exists()).toBe(false)
    expect($(wrapper, 'batch-next').attributes('disabled')).toBeUndefined()
  })

  it.each([
    ['a negative batch price', { 'batch-price': '-3' }, '正式价格不能为负数'],
    [
      'a negative preorder price',
      { 'batch-publish-type': 'preorder', 'batch-preorder-price': '-3' },
      '预购折扣价不能为负数',
    ],
  ])('%s is refused with a text, and the list does not call it free', async (_, fields, text) => {
    const world = installUploadWorld()
    const { wrapper, shell } = await openPage(world)
    await drop(shell, paths(1))
    await $(wrapper, 'batch-genre').setValue('21')
    for (const [id, value] of Object.entries(fields)) await $(wrapper, id).setValue(value)
    expect($(wrapper, 'batch-edit-refusal').text()).toBe(text)
    expect($(wrapper, 'batch-next').attributes('disabled')).toBeDefined()
    if (fields['batch-price']) {
      expect($(wrapper, 'batch-row-price').text()).toBe('价格无效')
      expect($(wrapper, 'batch-row-price').classes()).toContain('badge-red')
    }
  })

  it("a file's own negative price names the file", async () => {
    const world = installUploadWorld({
      metas: { '/music/track1.mp3': { title: 'Night', duration_secs: 90 } },
    })
    const { wrapper, shell } = await openPage(world)
    await drop(shell, paths(1))
    await $(wrapper, 'batch-genre').setValue('21')
    await $$(wrapper, 'batch-row')[0].find('.cursor-pointer').trigger('click')
    await $(wrapper, 'edit-price').setValue('-3')
    expect($(wrapper, 'batch-row-price').text()).toBe('价格无效')
    expect($(wrapper, 'batch-row-price').classes()).toEqual(['badge-red'])
    await $(wrapper, 'edit-price').setValue('0')
    expect($(wrapper, 'batch-row-price').text()).toBe('免费')
    expect($(wrapper, 'batch-row-price').classes()).toEqual(['badge-green'])
    await $(wrapper, 'edit-price').setValue('-3')
    expect($(wrapper, 'batch-edit-refusal').text()).toBe('「Night」的价格不能为负数')
    expect($(wrapper, 'batch-next').attributes('disabled')).toBeDefined()
  })
})

describe('distribution and contracts', () => {
  it('offers the partner sites only when there are some', async () => {
    const world = installUploadWorld()
    const { wrapper, shell } = await openPage(world)
    await drop(shell, paths(1))
    await $(wrapper, 'batch-genre').setValue('21')
    await $(wrapper, 'batch-next').trigger('click')
    await settle()
    expect($(wrapper, 'distribution-official').exists()).toBe(true)
    expect($(wrapper, 'distribution-partners').exists()).toBe(false)
  })

  it('generates the contracts for the chosen partners, marks them read and fetches each document once', async () => {
    const world = installUploadWorld({
      partnerSites: [
        { id: 1, name: '声海音乐' },
        { id: 2, name: '律动 FM' },
      ],
      metas: { '/music/track1.mp3': { title: 'Night', artist: 'Mia' } },
    })
    const { wrapper, shell } = await openPage(world)
    await drop(shell, paths(2))
    await $(wrapper, 'batch-genre').setValue('21')
    await $(wrapper, 'batch-publish-type').setValue('exclusive')
    await $(wrapper, 'batch-next').trigger('click')
    await settle()
    const sites = $$(wrapper, 'partner-site')
    expect(sites.every((s) => s.attributes('disabled') !== undefined)).toBe(true)
    await $(wrapper, 'distribution-partners').setValue(true)
    await sites[1].setValue(true)
    await $(wrapper, 'distribution-confirm').trigger('click')
    await settle()

    expect(shell.callsOf('contract_generate_batch')[0].args).toEqual({
      token: 'tok',
      publishType: 'exclusive',
      partnerSiteIds: [2],
      worksList: [
        { title: 'Night', artist: 'Mia' },
        { title: 'track2', artist: '' },
      ],
      contractScene: null,
      trackType: null,
      saleType: null,
    })
    expect(step(wrapper)).toBe('contract')
    expect($$(wrapper, 'contract-mark').map((m) => m.attributes('data-viewed'))).toEqual(['yes', 'yes'])
    expect(shell.callsOf('contract_fetch_html_async').map((c) => c.args.contractId)).toEqual([900, 901])

    await $$(wrapper, 'contract-view')[1].trigger('click')
    await settle()
    const frame = document.querySelector('[data-testid="contract-preview-frame"]')
    expect(frame.getAttribute('sandbox')).toBe('')
    expect(frame.getAttribute('srcdoc')).toContain(
      '<style>html,body{background:#fff!important;}</style></head>',
    )
    expect(shell.callsOf('contract_fetch_html_async')).toHaveLength(2)
    expect($(wrapper, 'contract-sign').attributes('disabled')).toBeDefined()
  })

  it('shows the loading state, then the fetch error of a contract whose document never comes', async () => {
    const html = deferred()
    const world = installUploadWorld({ handlers: { contract_fetch_html_async: () => html.promise } })
    const { wrapper, shell } = await openPage(world)
    await toContracts(wrapper, shell, paths(1))
    await $(wrapper, 'contract-view').trigger('click')
    await settle()
    expect(document.querySelector('[data-testid="contract-preview-loading"]').textContent).toContain(
      '正在生成合同，请稍候…',
    )
    html.reject('')
    await settle()
    expect(document.querySelector('[data-testid="contract-preview-error"]').textContent).toBe('PDF 加载失败')
    document.querySelector('[data-testid="contract-preview-close"]').click()
    await settle()
    expect(document.querySelector('[data-testid="contract-preview"]')).toBeNull()
    expect(shell.callsOf('contract_fetch_html_async')).toHaveLength(1)
  })

  it('puts the white background in front of a document without a head', async () => {
    const world = installUploadWorld({ handlers: { contract_fetch_html_async: () => '<p>条款</p>' } })
    const { wrapper, shell } = await openPage(world)
    await toContracts(wrapper, shell, paths(1))
    await $(wrapper, 'contract-view').trigger('click')
    await settle()
    expect(document.querySelector('[data-testid="contract-preview-frame"]').getAttribute('srcdoc')).toBe(
      '<style>html,body{background:#fff!important;}</style><p>条款</p>',
    )
  })

  it('keeps the contract view with the signing failure', async () => {
    const world = installUploadWorld({
      handlers: {
        contract_confirm_batch: () => {
          throw ''
        },
      },
    })
    const { wrapper, shell } = await openPage(world)
    await toContracts(wrapper, shell, paths(1))
    await signAndUpload(wrapper)
    expect(step(wrapper)).toBe('contract')
    expect($(wrapper, 'contract-error').text()).toBe('签署失败')
    expect(shell.callsOf('music_upload_audio_direct')).toHaveLength(0)
  })
})

describe('the upload run', () => {
  it('keeps a running upload on its tab while the other tab is shown, and never starts it again', async () => {
    const world = installUploadWorld()
    const first = deferred()
    world.shell.handlers.music_upload_audio_direct = () => first.promise
    const { wrapper, shell } = await openPage(world)
    await toContracts(wrapper, shell, paths(1))
    await signAndUpload(wrapper)
    expect(step(wrapper)).toBe('uploading')
    await $(wrapper, 'upload-tab-original').trigger('click')
    await settle()
    expect($(wrapper, 'batch-flow').exists()).toBe(false)
    await $(wrapper, 'upload-tab-batch').trigger('click')
    await settle()
    expect(step(wrapper)).toBe('uploading')
    first.resolve({ file_path: 'http://store/t1.mp3' })
    await settle(30)
    expect(step(wrapper)).toBe('success')
    expect(shell.callsOf('music_upload_audio_direct')).toHaveLength(1)
    expect(shell.callsOf('music_submit_batch')).toHaveLength(1)
  })

  it('listens before each upload, follows only its own file, and saves the batch under the agreement', async () => {
    const world = installUploadWorld({
      contracts: [
        { id: 7, contract_no: 'KV-7', pdf_url: '', title: '授权协议', type: 'license' },
        { id: 8, contract_no: 'KV-8', pdf_url: '', title: '版权协议', type: 'copyright_agreement' },
      ],
      metas: {
        '/music/track1.mp3': {
          title: 'Night',
          artist: 'Mia',
          label: 'Tag Label',
          bpm: '120',
          duration_secs: 201.5,
          file_size: 4096,
          cover_base64: 'data:image/webp;base64,UklGRg==',
        },
      },
    })
    const seen = []
    let listenersAtStart = -1
    const first = deferred()
    world.shell.handlers.music_upload_audio_direct = async ({ filePath }) => {
      if (filePath !== '/music/track1.mp3') return { file_path: 'http://store/t2.mp3' }
      listenersAtStart = world.shell.listenerCount('music-upload-progress')
      return first.promise
    }
    const { wrapper, shell } = await openPage(world)
    await toContracts(wrapper, shell, paths(2))
    await signAndUpload(wrapper)

    expect(step(wrapper)).toBe('uploading')
    expect(listenersAtStart).toBe(1)
    const percent = () => $$(wrapper, 'upload-item-state').map((s) => s.text())
    seen.push(percent())
    for (const [file_path, p] of [
      ['/music/track1.mp3', 0.2],
      ['/music/track1.mp3', 40.4],
      ['/music/track2.mp3', 90],
      ['/music/track1.mp3', 30],
      ['/music/track1.mp3', 140],
    ]) {
      shell.emit('music-upload-progress', { file_path, percent: p })
      await settle(1)
      seen.push(percent())
    }
    expect(seen.map((s) => s[0])).toEqual(['1%', '1%', '40%', '40%', '40%', '100%'])
    expect(seen.every((s) => s[1] === '0%')).toBe(true)

    first.resolve({ success: true, file_path: 'http://store/t1.mp3' })
    await settle(30)
    expect(shell.listenerCount('music-upload-progress')).toBe(0)
    expect(shell.callsOf('music_upload_cover_base64_direct').map((c) => c.args)).toEqual([
      { token: 'tok', coverBase64: 'data:image/webp;base64,UklGRg==', filename: 'track1_cover.webp' },
    ])
    expect(step(wrapper)).toBe('success')
    const [submit] = shell.callsOf('music_submit_batch')
    expect(submit.args.data.contract_id).toBe(8)
    expect(submit.args.data.partner_site_ids).toEqual([])
    expect(submit.args.data.tracks[0]).toMatchObject({
      title: 'Night',
      genre_id: 21,
      genre_name: 'House',
      artist_name: 'Mia',
      year: null,
      price: 0,
      duration: 201.5,
      audio_file: 'http://store/t1.mp3',
      original_filename: 'track1.mp3',
      artwork: 'http://store/covers/track1_cover.webp',
      bpm: '120',
      file_size: 4096,
      label: 'Tag Label',
      id3: { title: 'Night', artist: 'Mia', label: 'Tag Label', bpm: '120' },
      publish_type: '',
    })
    expect(submit.args.data.tracks[1]).toMatchObject({ title: 'track2', artwork: null, id3: null, bpm: null })
    expect($(wrapper, 'batch-success').text()).toContain('上传成功！')
  })

  it('saves nothing when one of five files fails, and the retry uploads all five again', async () => {
    const world = installUploadWorld()
    const upload = world.shell.handlers.music_upload_audio_direct
    let failOnce = true
    world.shell.handlers.music_upload_audio_direct = (args) => {
      if (args.filePath === '/music/track3.mp3' && failOnce) {
        failOnce = false
        world.uploads.push(args.filePath)
        throw 'No such file or directory (os error 2)'
      }
      return upload(args)
    }
    const { wrapper, shell } = await openPage(world)
    await toContracts(wrapper, shell, paths(5))
    await signAndUpload(wrapper)

    expect(step(wrapper)).toBe('error')
    expect(shell.callsOf('music_submit_batch')).toHaveLength(0)
    expect(shell.listenerCount('music-upload-progress')).toBe(0)
    expect(world.uploads).toEqual(paths(5))
    expect($(wrapper, 'batch-error-text').text()).toBe(
      '批量上传未完成：1 首直传七牛失败，已停止提交，避免后台缺曲。请查看失败文件后重试。',
    )
    expect($$(wrapper, 'batch-failed-file').map((f) => f.text())).toEqual([
      'track3：No such file or directory (os error 2)',
    ])

    await $(wrapper, 'batch-retry').trigger('click')
    await settle(40)
    expect(world.uploads).toEqual([...paths(5), ...paths(5)])
    expect(step(wrapper)).toBe('success')
    expect(shell.callsOf('music_submit_batch')).toHaveLength(1)
    expect(shell.callsOf('music_submit_batch')[0].args.data.tracks).toHaveLength(5)
  })

  it.each([
    [
      'an upload without an address',
      { music_upload_audio_direct: () => ({ file_path: ' ' }) },
      '七牛直传成功但未返回文件地址',
    ],
    [
      'a failed cover upload',
      {
        music_upload_cover_base64_direct: () => {
          throw ''
        },
      },
      '七牛直传失败',
    ],
  ])('marks the file on %s', async (_, handlers, text) => {
    const world = installUploadWorld({
      handlers,
      metas: { '/music/track1.mp3': { cover_base64: 'data:image/png;base64,iVBORw==' } },
    })
    const { wrapper, shell } = await openPage(world)
    await toContracts(wrapper, shell, paths(1))
    await signAndUpload(wrapper)
    expect(step(wrapper)).toBe('error')
    expect($$(wrapper, 'batch-failed-file').map((f) => f.text())).toEqual([`track1：${text}`])
    expect(shell.callsOf('music_submit_batch')).toHaveLength(0)
  })

  it('does not upload a tag picture the web view cannot show', async () => {
    const world = installUploadWorld({
      metas: { '/music/track1.mp3': { cover_base64: 'data:image/jpeg;base64,bm90IGFuIGltYWdl' } },
    })
    const { wrapper, shell } = await openPage(world)
    await drop(shell, paths(1))
    await $(wrapper, 'batch-row-cover').trigger('error')
    expect($(wrapper, 'batch-row-cover').exists()).toBe(false)
    expect($(wrapper, 'batch-row-cover-broken').text()).toBe('封面无法识别，不上传')
    await $(wrapper, 'batch-genre').setValue('21')
    await $(wrapper, 'batch-next').trigger('click')
    await settle()
    await $(wrapper, 'distribution-official').setValue(true)
    await $(wrapper, 'distribution-confirm').trigger('click')
    await settle()
    await signAndUpload(wrapper)
    expect(step(wrapper)).toBe('success')
    expect(shell.callsOf('music_upload_cover_base64_direct')).toHaveLength(0)
    expect(shell.callsOf('music_submit_batch')[0].args.data.tracks[0].artwork).toBeNull()
  })

  it('shows an incomplete save in the error view', async () => {
    const text = '批量保存不完整：成功 1 / 总计 2。track2：缺少标题'
    const world = installUploadWorld({
      handlers: {
        music_submit_batch: () => {
          throw text
        },
      },
    })
    const { wrapper, shell } = await openPage(world)
    await toContracts(wrapper, shell, paths(2))
    await signAndUpload(wrapper)
    expect(step(wrapper)).toBe('error')
    expect($(wrapper, 'batch-error-text').text()).toBe(text)
    await $(wrapper, 'batch-back-to-edit').trigger('click')
    expect(step(wrapper)).toBe('edit')
  })
})

describe('cover names', () => {
  it.each([
    ['Song', 'data:image/png;base64,AA', 'Song_cover.png'],
    ['Song', 'data:image/gif;base64,AA', 'Song_cover.gif'],
    ['Song', 'data:image/webp;base64,AA', 'Song_cover.webp'],
    ['Song', 'data:image/bmp;base64,AA', 'Song_cover.jpg'],
    ['Song', '/9j/4AAQ', 'Song_cover.jpg'],
    ['', 'data:image/png;base64,AA', 'cover_cover.png'],
  ])('%j with %j is uploaded as %j', (name, dataUrl, uploaded) => {
    expect(coverUploadName(name, dataUrl)).toBe(uploaded)
  })
})
