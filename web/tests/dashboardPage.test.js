import { afterEach, describe, expect, it, vi } from 'vitest'
import DashboardPage from '../src/frame/DashboardPage.vue'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'
import { pack } from './fixtures.js'

afterEach(() => {
  removeFakeShell()
  document.body.innerHTML = ''
})

async function showDashboard(getPacks, auth) {
  const shell = installFakeShell({ get_packs: getPacks })
  const page = await mountPage(DashboardPage, { auth })
  await flush()
  return { ...page, shell }
}

const counter = (w, key) => w.get(`[data-testid="counter-${key}"] [data-testid="counter-value"]`).text()

describe('DashboardPage', () => {
  it('counts packs by status: pending and reviewing are in review, rejected only in the total', async () => {
    const { wrapper, shell } = await showDashboard(() => [
      pack(1, 'draft'),
      pack(2, 'pending'),
      pack(3, 'reviewing'),
      pack(4, 'pending_review'),
      pack(5, 'published'),
      pack(6, 'rejected'),
    ])
    expect(['total', 'draft', 'inReview', 'published'].map((k) => counter(wrapper, k))).toEqual([
      '6',
      '1',
      '3',
      '1',
    ])
    expect(shell.callsOf('get_packs')[0].args).toEqual({ token: 'tok' })
    expect(wrapper.get('[data-testid="dashboard-greeting"]').text()).toBe('欢迎回来，mia')
  })

  it('lists the first six packs with the date falling back from updated_at to submitted_at to "-"', async () => {
    const { wrapper } = await showDashboard(() => [
      pack(1, 'draft', { updated_at: '2026-09-01 10:00:00' }),
      pack(2, 'pending', { updated_at: '', submitted_at: '2026-08-15T09:00:00Z' }),
      pack(3, 'draft', { updated_at: '', submitted_at: '', category_name: '' }),
      ...[4, 5, 6, 7].map((i) => pack(i, 'draft')),
    ])
    const rows = wrapper.findAll('[data-testid="recent-pack"]')
    expect(rows).toHaveLength(6)
    expect(rows.map((r) => r.get('[data-testid="recent-pack-date"]').text()).slice(0, 3)).toEqual([
      '2026-09-01',
      '2026-08-15',
      '-',
    ])
    expect(rows[2].text()).toContain('未分类')
    expect(rows[1].get('.badge-orange').text()).toBe('pending')
  })

  it('opens the packs page with the pack id on a click', async () => {
    const { wrapper, router } = await showDashboard(() => [pack(42, 'draft')])
    const push = vi.spyOn(router, 'push')
    await wrapper.get('[data-testid="recent-pack"]').trigger('click')
    expect(push).toHaveBeenCalledWith({ name: 'packs', query: { id: '42' } })
    // The packs page's lazy chunk loads inside the test: left running, it was
    // imported after the test environment was torn down and failed the run.
    await push.mock.results[0].value
    expect(router.currentRoute.value.fullPath).toBe('/studio/packs?id=42')
  })

  it('shows the error with a retry that loads again, and server text as text', async () => {
    let calls = 0
    const { wrapper } = await showDashboard(() => {
      calls++
      if (calls === 1) throw '<b>服务器维护</b>'
      return [pack(1, 'draft', { title: '<img src=x onerror=alert(1)>' })]
    })
    expect(wrapper.get('[data-testid="dashboard-error"]').text()).toContain('<b>服务器维护</b>')
    await wrapper.get('[data-testid="dashboard-error"] button').trigger('click')
    await flush()
    expect(wrapper.find('img').exists()).toBe(false)
    expect(wrapper.get('[data-testid="recent-pack"]').text()).toContain('<img src=x onerror=alert(1)>')
  })

  it('says "加载资源包失败" for an empty failure and offers a new pack when there are none', async () => {
    const failing = await showDashboard(() => {
      throw ''
    })
    expect(failing.wrapper.get('[data-testid="dashboard-error"]').text()).toContain('加载资源包失败')
    failing.wrapper.unmount()
    const empty = await showDashboard(() => [], { username: '' })
    expect(empty.wrapper.get('[data-testid="dashboard-empty"]').text()).toContain('+ 新建资源包')
    expect(empty.wrapper.get('[data-testid="dashboard-greeting"]').text()).toBe('欢迎回来，创作者')
  })
})
