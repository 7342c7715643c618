import { afterEach, describe, expect, it, vi } from 'vitest'
import ReviewsPage from '../src/pages/studio/ReviewsPage.vue'
import { REVIEW_TABS, tabCards, tabCount, tabLabel } from '../src/pages/studio/reviewTabs.js'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { pack } from './fixtures.js'

afterEach(() => {
  removeFakeShell()
  document.body.innerHTML = ''
})

const IN = '2026-08-01 12:00:00'
const LIST = [
  pack(1, 'draft'),
  pack(2, 'pending_review', { submitted_at: '' }),
  pack(3, 'pending_review', { submitted_at: IN }),
  pack(4, 'pending', { submitted_at: IN }),
  pack(5, 'published', { submitted_at: IN, published_at: '2026-08-20 00:00:00' }),
  pack(6, 'rejected', { submitted_at: IN, review_note: '封面含<b>水印</b>' }),
  pack(7, 'hidden', { submitted_at: IN, published_at: '2026-08-10', review_note: '已下架' }),
]

describe('review tabs', () => {
  it.each([
    ['all', 5, [3, 4, 5, 6, 7]],
    ['pending_review', 2, [3]],
    ['published', 1, [5]],
    ['rejected', 1, [6]],
    ['hidden', 1, [7]],
  ])('%s counts %i and shows %j', (tab, count, ids) => {
    expect(tabCount(LIST, tab)).toBe(count)
    expect(tabCards(LIST, tab).map((p) => p.id)).toEqual(ids)
  })

  it('shows a count only when it is above zero', () => {
    expect(REVIEW_TABS.map((t) => tabLabel([pack(1, 'rejected', { submitted_at: IN })], t))).toEqual([
      '全部 (1)',
      '审核中',
      '已发布',
      '已驳回 (1)',
      '已隐藏',
    ])
  })
})

describe('ReviewsPage', () => {
  async function showReviews(getPacks = () => LIST) {
    const shell = installFakeShell({ get_packs: getPacks })
    const page = await mountPage(ReviewsPage, { path: '/studio/reviews' })
    await flush()
    return { ...page, shell }
  }

  const cardIds = (w) =>
    w.findAll('[data-testid="review-card"]').map((c) => Number(c.attributes('data-pack-id')))

  it('shows handed-in packs with badge, mark, dates and notes', async () => {
    const { wrapper } = await showReviews()
    expect(cardIds(wrapper)).toEqual([3, 4, 5, 6, 7])
    const byId = (id) => wrapper.get(`[data-testid="review-card"][data-pack-id="${id}"]`)
    expect(byId(4).get('[data-testid="review-badge"]').classes()).toContain('badge-gray')
    expect(byId(4).find('[data-mark="document"]').exists()).toBe(true)
    expect(byId(5).get('[data-testid="review-published"]').text()).toBe('发布：2026-08-20')
    expect(byId(7).find('[data-testid="review-published"]').exists()).toBe(false)
    expect(byId(6).get('[data-testid="review-note"]').attributes('data-tone')).toBe('red')
    expect(byId(6).get('[data-testid="review-note"]').text()).toBe('审核反馈：封面含<b>水印</b>')
    expect(byId(7).get('[data-testid="review-note"]').attributes('data-tone')).toBe('neutral')
    expect(byId(3).get('[data-testid="review-meta"]').text()).toContain('提交：2026-08-01')
  })

  it('switches tabs without loading again, and shows the empty state', async () => {
    const { wrapper, shell } = await showReviews()
    expect(wrapper.get('[data-testid="review-tab-pending_review"]').text()).toBe('审核中 (2)')
    await wrapper.get('[data-testid="review-tab-pending_review"]').trigger('click')
    expect(cardIds(wrapper)).toEqual([3])
    await wrapper.get('[data-testid="review-tab-rejected"]').trigger('click')
    expect(cardIds(wrapper)).toEqual([6])
    expect(shell.callsOf('get_packs')).toHaveLength(1)

    const empty = await showReviews(() => [pack(1, 'draft')])
    expect(empty.wrapper.get('[data-testid="reviews-empty"]').text()).toContain('暂无审核记录')
  })

  it('opens the packs page for a card', async () => {
    const { wrapper, router } = await showReviews()
    const push = vi.spyOn(router, 'push')
    await wrapper.get('[data-testid="review-card"][data-pack-id="6"]').trigger('click')
    expect(push).toHaveBeenCalledWith({ name: 'packs', query: { id: '6' } })
    // Let the navigation (and the packs page's lazy chunk) finish inside the test.
    await push.mock.results[0].value
  })

  it('disables "刷新" while loading and shows "加载中…"', async () => {
    let release
    const { wrapper } = await showReviews(() => LIST)
    window.__KORVAL__.handlers.get_packs = () => new Promise((r) => (release = () => r(LIST)))
    await wrapper.get('[data-testid="reviews-refresh"]').trigger('click')
    const button = wrapper.get('[data-testid="reviews-refresh"]')
    expect(button.attributes('disabled')).toBeDefined()
    expect(button.text()).toBe('加载中…')
    release()
    await flush()
    expect(wrapper.get('[data-testid="reviews-refresh"]').text()).toBe('刷新')
  })
})
