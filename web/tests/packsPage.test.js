import { afterEach, describe, expect, it, vi } from 'vitest'
import PacksPage from '../src/pages/studio/PacksPage.vue'
import { filterPacks } from '../src/pages/studio/packFilters.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { pack } from './fixtures.js'
import { answerPageDialogs, clearPageDialogs } from './support/pageDialogs.js'

afterEach(() => {
  removeFakeShell()
  clearPageDialogs()
  document.body.innerHTML = ''
})

const LIST = [
  pack(1, 'draft', { title: 'my ABC pack' }),
  pack(2, 'pending_review', { title: 'Drums' }),
  pack(3, 'pending', { title: 'abc loops' }),
  pack(4, 'reviewing', { title: 'Keys' }),
  pack(5, 'published', { title: 'Bass' }),
  pack(6, 'rejected', { title: 'Vox' }),
]

describe('filterPacks', () => {
  it.each([
    ['', 'all', [1, 2, 3, 4, 5, 6]],
    ['', 'draft', [1]],
    ['', 'review', [2, 3, 4]],
    ['', 'published', [5]],
    ['Abc', 'all', [1, 3]],
    ['abc', 'review', [3]],
    [' abc', 'all', [1]],
    ['zzz', 'all', []],
  ])('search %j with filter %s keeps %j', (search, filter, ids) => {
    expect(filterPacks(LIST, search, filter).map((p) => p.id)).toEqual(ids)
  })
})

async function showPacks(handlers = {}, options = {}) {
  const shell = installFakeShell({
    get_packs: () => LIST,
    get_categories: () => [{ id: 1, name: 'Loops' }],
    submit_pack: () => null,
    ...handlers,
  })
  const page = await mountPage(PacksPage, { path: '/studio/packs', ...options })
  await flush()
  return { ...page, shell }
}

const rowIds = (w) => w.findAll('[data-testid="pack-row"]').map((r) => Number(r.attributes('data-pack-id')))

describe('PacksPage', () => {
  it('loads the list and the categories together with the token', async () => {
    const { wrapper, shell } = await showPacks()
    expect(
      shell.calls
        .slice(0, 2)
        .map((c) => c.cmd)
        .sort(),
    ).toEqual(['get_categories', 'get_packs'])
    expect(rowIds(wrapper)).toEqual([1, 2, 3, 4, 5, 6])
  })

  it('searches titles and filters by status together', async () => {
    const { wrapper } = await showPacks()
    await wrapper.get('[data-testid="pack-search"]').setValue('Abc')
    expect(rowIds(wrapper)).toEqual([1, 3])
    await wrapper.get('[data-testid="pack-filter"]').setValue('review')
    expect(rowIds(wrapper)).toEqual([3])
    await wrapper.get('[data-testid="pack-search"]').setValue('nothing')
    expect(wrapper.get('[data-testid="packs-empty"]').text()).toBe('暂无资源包')
  })

  it('shows the date fallback and the badge classes', async () => {
    const { wrapper } = await showPacks({
      get_packs: () => [
        pack(1, 'published', { updated_at: '', submitted_at: '2026-07-01 08:00' }),
        pack(2, 'hidden', { updated_at: '', submitted_at: '' }),
      ],
    })
    const rows = wrapper.findAll('[data-testid="pack-row"]')
    expect(rows.map((r) => r.get('[data-testid="pack-date"]').text())).toEqual(['2026-07-01', '-'])
    expect(rows[0].get('[data-testid="pack-status"]').classes()).toContain('badge-green')
    expect(rows[1].get('[data-testid="pack-status"]').classes()).toContain('badge-gray')
  })

  it('offers "提交" only on drafts, asks first, and sends nothing when declined', async () => {
    const { wrapper, shell } = await showPacks()
    expect(wrapper.findAll('[data-testid="pack-submit"]')).toHaveLength(1)
    const confirm = answerPageDialogs(() => false)
    await wrapper.get('[data-testid="pack-submit"]').trigger('click')
    await flush()
    expect(confirm).toHaveBeenCalledWith('confirm', '确认提交「my ABC pack」审核？')
    expect(shell.callsOf('submit_pack')).toHaveLength(0)
  })

  it('hands a draft in and loads the list again', async () => {
    let submitted = false
    const { wrapper, shell } = await showPacks({
      get_packs: () => [pack(1, submitted ? 'pending_review' : 'draft')],
      submit_pack: () => {
        submitted = true
        return null
      },
    })
    answerPageDialogs(() => true)
    await wrapper.get('[data-testid="pack-submit"]').trigger('click')
    await flush()
    expect(shell.callsOf('submit_pack')[0].args).toEqual({ token: 'tok', id: 1 })
    expect(shell.callsOf('get_packs')).toHaveLength(2)
    expect(wrapper.get('[data-testid="pack-status"]').text()).toBe('审核中')
  })

  it('ignores "提交" while the same pack is being handed in', async () => {
    let release
    const { wrapper, shell } = await showPacks({
      submit_pack: () => new Promise((resolve) => (release = () => resolve(null))),
    })
    const confirm = answerPageDialogs(() => true)
    await wrapper.get('[data-testid="pack-submit"]').trigger('click')
    await flush()
    expect(wrapper.get('[data-testid="pack-submit"]').attributes('disabled')).toBeDefined()
    await wrapper.get('[data-testid="pack-submit"]').trigger('click')
    await flush()
    expect(confirm).toHaveBeenCalledTimes(1)
    expect(shell.callsOf('submit_pack')).toHaveLength(1)
    release()
    await flush()
    expect(shell.callsOf('get_packs')).toHaveLength(2)
  })

  it('shows a failed hand-in in an alert and keeps the list as it was', async () => {
    const { wrapper, shell } = await showPacks({
      submit_pack: () => {
        throw 'submit failed'
      },
    })
    const dialogs = answerPageDialogs(() => true)
    await wrapper.get('[data-testid="pack-submit"]').trigger('click')
    await flush()
    expect(dialogs).toHaveBeenCalledWith('alert', 'submit failed')
    expect(shell.callsOf('get_packs')).toHaveLength(1)
    expect(rowIds(wrapper)).toHaveLength(6)
  })

  it('keeps the answer of the latest load when an earlier one answers after it', async () => {
    const answers = []
    const { wrapper } = await showPacks({
      get_packs: () => new Promise((resolve) => answers.push(resolve)),
    })
    await wrapper.get('[data-testid="pack-refresh"]').trigger('click')
    answers[1]([pack(7, 'draft', { title: 'New' })])
    await flush()
    answers[0](LIST)
    await flush()
    expect(rowIds(wrapper)).toEqual([7])
    expect(wrapper.find('[data-testid="packs-loading"]').exists()).toBe(false)
  })

  it('shows "加载中…" until the latest of two overlapping loads has answered', async () => {
    const answers = []
    const { wrapper } = await showPacks({
      get_packs: () => new Promise((resolve) => answers.push(resolve)),
    })
    await wrapper.get('[data-testid="pack-refresh"]').trigger('click')
    answers[0](LIST)
    await flush()
    expect(wrapper.find('[data-testid="packs-loading"]').exists()).toBe(true)
    answers[1](LIST)
    await flush()
    expect(rowIds(wrapper)).toEqual([1, 2, 3, 4, 5, 6])
  })

  it('keeps the previous list when loading fails and hands the failure to the app error handler', async () => {
    const errorHandler = vi.fn()
    let fail = false
    const { wrapper } = await showPacks(
      {
        get_packs: () => {
          if (fail) throw 'load failed'
          return LIST
        },
      },
      { errorHandler },
    )
    fail = true
    await wrapper.get('[data-testid="pack-refresh"]').trigger('click')
    await flush()
    expect(rowIds(wrapper)).toHaveLength(6)
    expect(errorHandler).toHaveBeenCalledWith('load failed', null, 'PacksPage.loadPacks')
  })

  it('opens the editor for a new pack, on "编辑" and on a double click, and closes it', async () => {
    const { wrapper } = await showPacks()
    await wrapper.get('[data-testid="pack-new"]').trigger('click')
    expect(wrapper.find('[data-testid="pack-editor"]').exists()).toBe(true)
    await wrapper.get('[data-testid="pack-editor-close"]').trigger('click')
    expect(wrapper.find('[data-testid="pack-editor"]').exists()).toBe(false)
    await wrapper.findAll('[data-testid="pack-row"]')[1].trigger('dblclick')
    expect(wrapper.get('[data-testid="pack-editor-id"]').text()).toContain('ID: 2')
  })
})
