// The upload page as the studio keeps it: alive while another page is shown,
// each of its tabs alive while the other is shown. A drop reaches only the
// zone the user sees; a genre list that did not load is asked for again when
// the page is shown again.
import { afterEach, describe, expect, it } from 'vitest'
import { KeepAlive, defineComponent, h, ref } from 'vue'
import UploadMusicPage from '../src/pages/music/UploadMusicPage.vue'
import { removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { GENRES, installUploadWorld, settle } from './support/uploadWorld.js'

afterEach(() => {
  removeFakeShell()
  document.body.innerHTML = ''
})

const $ = (wrapper, id) => wrapper.find(`[data-testid="${id}"]`)

// The studio's page area: the upload page or the dashboard, the upload page
// kept while the dashboard is shown.
const shownPage = ref('upload')
const Dashboard = defineComponent({
  name: 'DashboardStandIn',
  render: () => h('p', { 'data-testid': 'dashboard' }, '工作台概览'),
})
const Studio = defineComponent({
  name: 'StudioStandIn',
  setup: () => () =>
    h(KeepAlive, { include: ['UploadMusicPage'] }, [
      shownPage.value === 'upload' ? h(UploadMusicPage, { key: 'upload' }) : h(Dashboard, { key: 'dash' }),
    ]),
})

async function openStudio() {
  shownPage.value = 'upload'
  const { wrapper } = await mountPage(Studio, { path: '/studio/upload-music' })
  await settle()
  return wrapper
}

async function show(page) {
  shownPage.value = page
  await settle()
}

async function drop(shell, paths) {
  shell.emit('korval://drag-drop', { paths, position: { x: 10, y: 10 } })
  await settle()
}

describe('drops on a kept page', () => {
  it('a song dropped on another page is taken by neither hidden upload form', async () => {
    const world = installUploadWorld()
    const wrapper = await openStudio()
    // Both tabs have been shown once, so both flows are alive.
    await $(wrapper, 'upload-tab-original').trigger('click')
    await settle()
    await $(wrapper, 'upload-tab-batch').trigger('click')
    await settle()
    await show('dashboard')
    await drop(world.shell, ['/music/dropped on the dashboard.mp3'])
    expect(world.shell.callsOf('music_read_audio_meta')).toEqual([])
    await show('upload')
    expect($(wrapper, 'batch-flow').attributes('data-step')).toBe('select')
    await $(wrapper, 'upload-tab-original').trigger('click')
    await settle()
    expect($(wrapper, 'original-flow').attributes('data-step')).toBe('1')
  })

  it('a drop reaches only the tab shown, and the page takes drops again once shown', async () => {
    const world = installUploadWorld()
    const wrapper = await openStudio()
    await $(wrapper, 'upload-tab-original').trigger('click')
    await settle()
    await $(wrapper, 'upload-tab-batch').trigger('click')
    await settle()
    await show('dashboard')
    await show('upload')
    await drop(world.shell, ['/music/for the batch.flac'])
    expect($(wrapper, 'batch-flow').attributes('data-step')).toBe('edit')
    expect(world.shell.callsOf('music_read_audio_meta').map((c) => c.args.filePath)).toEqual([
      '/music/for the batch.flac',
    ])
    await $(wrapper, 'upload-tab-original').trigger('click')
    await settle()
    expect($(wrapper, 'original-flow').attributes('data-step')).toBe('1')
    await drop(world.shell, ['/music/original.wav'])
    expect($(wrapper, 'original-flow').attributes('data-step')).toBe('2')
    await $(wrapper, 'upload-tab-batch').trigger('click')
    await settle()
    expect(wrapper.findAll('[data-testid="batch-row"]')).toHaveLength(1)
  })
})

describe('the genre list of a kept page', () => {
  it('is asked for again on each return while it has not loaded, and then no more', async () => {
    const world = installUploadWorld()
    let answers = 0
    world.shell.handlers.music_get_genres = () => {
      answers += 1
      if (answers < 3) throw '网络错误'
      return GENRES
    }
    const wrapper = await openStudio()
    // A batch being edited stays as it is while the list is asked for again.
    await drop(world.shell, ['/music/a.mp3'])
    const options = () => wrapper.findAll('[data-testid="batch-genre"] option').length
    expect(options()).toBe(1)
    await show('dashboard')
    await show('upload')
    expect(answers).toBe(2)
    expect(options()).toBe(1)
    await show('dashboard')
    await show('upload')
    expect(answers).toBe(3)
    expect($(wrapper, 'batch-flow').attributes('data-step')).toBe('edit')
    expect(options()).toBeGreaterThan(GENRES.length)
    await show('dashboard')
    await show('upload')
    expect(answers).toBe(3)
  })
})
