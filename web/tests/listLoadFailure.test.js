// A list that failed to load is no empty list: every page that loads one says
// what failed and offers 重试, which loads it again.
import { afterEach, describe, expect, it } from 'vitest'
import DashboardPage from '../src/frame/DashboardPage.vue'
import PendingTransferContracts from '../src/frame/PendingTransferContracts.vue'
import PacksPage from '../src/pages/studio/PacksPage.vue'
import ReviewsPage from '../src/pages/studio/ReviewsPage.vue'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { pack } from './fixtures.js'

afterEach(() => {
  removeFakeShell()
  document.body.innerHTML = ''
})

const PACKS = [pack(1, 'draft'), pack(2, 'pending_review', { submitted_at: '2026-08-01' })]
const TRANSFERS = [
  {
    transfer_no: 'TR-1',
    created_at: '2026-06-01',
    track_count: 1,
    works: [],
    contracts: [{ id: 1, title: 'C' }],
  },
]

// How the failures of a list command look from the page: the native side
// rejects with its text (a timeout, a refused connection, an HTTP status, an
// unreadable or oversized reply), or with nothing at all.
const FAILURES = [
  ['a stalled reply', '请求超时'],
  ['a 500 reply', 'HTTP 500'],
  ['a broken reply', '服务器返回的数据无法解析'],
  ['an empty rejection', ''],
]

const PAGES = [
  {
    name: 'packs page',
    component: PacksPage,
    path: '/studio/packs',
    command: 'get_packs',
    list: PACKS,
    others: { get_categories: () => [] },
    failure: 'packs-failure',
    title: '加载资源包失败',
    empty: '[data-testid="packs-empty"]',
    shown: '[data-testid="pack-row"]',
  },
  {
    name: 'reviews page',
    component: ReviewsPage,
    path: '/studio/reviews',
    command: 'get_packs',
    list: PACKS,
    failure: 'reviews-failure',
    title: '加载审核记录失败',
    empty: '[data-testid="reviews-empty"]',
    shown: '[data-testid="review-card"]',
    // Drafts are not handed in.
    count: 1,
  },
  {
    name: 'dashboard',
    component: DashboardPage,
    command: 'get_packs',
    list: PACKS,
    others: { contract_pending_transfer: () => [] },
    failure: 'dashboard-error',
    title: '加载资源包失败',
    empty: '[data-testid="dashboard-empty"]',
    shown: '[data-testid="recent-pack"]',
  },
  {
    name: 'pending-contract panel',
    component: PendingTransferContracts,
    command: 'contract_pending_transfer',
    list: TRANSFERS,
    failure: 'pending-contracts-failure',
    title: '加载待签署合同失败',
    shown: '[data-testid="pending-transfer"]',
  },
]

async function show(page, fail) {
  let failing = true
  const shell = installFakeShell({
    ...page.others,
    [page.command]: () => {
      if (failing) throw fail
      return page.list
    },
  })
  const { wrapper } = await mountPage(page.component, { path: page.path })
  await flush()
  return { wrapper, shell, recover: () => (failing = false) }
}

describe.each(PAGES)('$name', (page) => {
  it.each(FAILURES)('shows %s as a failure with 重试, not as an empty list', async (_, fail) => {
    const { wrapper, shell, recover } = await show(page, fail)
    const box = wrapper.get(`[data-testid="${page.failure}"]`)
    expect(box.attributes('role')).toBe('alert')
    expect(box.get('[data-testid="load-failure-text"]').text()).toBe(
      fail ? `${page.title}：${fail}` : page.title,
    )
    if (page.empty) expect(wrapper.find(page.empty).exists()).toBe(false)
    expect(wrapper.findAll(page.shown)).toHaveLength(0)

    recover()
    await box.get('[data-testid="load-retry"]').trigger('click')
    await flush()
    expect(shell.callsOf(page.command)).toHaveLength(2)
    expect(wrapper.find(`[data-testid="${page.failure}"]`).exists()).toBe(false)
    expect(wrapper.findAll(page.shown)).toHaveLength(page.count ?? page.list.length)
  })
})

describe('a failed list after a good one', () => {
  it.each([
    ['packs page', PacksPage, '/studio/packs', 'pack-refresh', 'packs-failure', '[data-testid="pack-row"]'],
    [
      'reviews page',
      ReviewsPage,
      '/studio/reviews',
      'reviews-refresh',
      'reviews-failure',
      '[data-testid="review-card"]',
    ],
  ])(
    '%s keeps the list it showed and says the refresh failed',
    async (_, component, path, refresh, failure, shown) => {
      let fail = false
      installFakeShell({
        get_categories: () => [],
        get_packs: () => {
          if (fail) throw 'HTTP 502'
          return PACKS
        },
      })
      const { wrapper } = await mountPage(component, { path })
      await flush()
      const before = wrapper.findAll(shown).length
      expect(before).toBeGreaterThan(0)
      fail = true
      await wrapper.get(`[data-testid="${refresh}"]`).trigger('click')
      await flush()
      expect(wrapper.findAll(shown)).toHaveLength(before)
      expect(wrapper.get(`[data-testid="${failure}"] [data-testid="load-failure-text"]`).text()).toMatch(
        /^加载.+失败，下面是上次加载的内容：HTTP 502$/,
      )
      fail = false
      await wrapper.get(`[data-testid="${failure}"] [data-testid="load-retry"]`).trigger('click')
      await flush()
      expect(wrapper.find(`[data-testid="${failure}"]`).exists()).toBe(false)
    },
  )
})

describe('dashboard counters', () => {
  it('show no number while the packs could not be loaded, and the counts after 重试', async () => {
    const { wrapper, recover } = await show(PAGES[2], 'HTTP 500')
    const counters = () =>
      ['total', 'draft', 'inReview'].map((k) =>
        wrapper.get(`[data-testid="counter-${k}"] [data-testid="counter-value"]`).text(),
      )
    expect(counters()).toEqual(['—', '—', '—'])
    recover()
    await wrapper.get('[data-testid="dashboard-error"] [data-testid="load-retry"]').trigger('click')
    await flush()
    expect(counters()).toEqual(['2', '1', '1'])
  })
})

describe('packs page categories', () => {
  it('says the categories failed, with 重试, and lists them after it', async () => {
    let fail = true
    const shell = installFakeShell({
      get_packs: () => PACKS,
      get_categories: () => {
        if (fail) throw '网络连接失败'
        return [{ id: 3, name: 'Loops' }]
      },
    })
    const { wrapper } = await mountPage(PacksPage, { path: '/studio/packs' })
    await flush()
    expect(wrapper.get('[data-testid="categories-failure"]').text()).toContain('加载分类失败')
    fail = false
    await wrapper.get('[data-testid="categories-failure"] [data-testid="load-retry"]').trigger('click')
    await flush()
    expect(wrapper.find('[data-testid="categories-failure"]').exists()).toBe(false)
    expect(shell.callsOf('get_categories')).toHaveLength(2)
    await wrapper.get('[data-testid="pack-new"]').trigger('click')
    expect(wrapper.findAll('[data-testid="pack-category"] option').map((o) => o.text())).toContain('Loops')
  })
})
