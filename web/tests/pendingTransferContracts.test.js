import { afterEach, describe, expect, it } from 'vitest'
import DashboardPage from '../src/frame/DashboardPage.vue'
import PendingTransferContracts from '../src/frame/PendingTransferContracts.vue'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'
import { mountPage } from './support/mountPage.js'

afterEach(() => {
  removeFakeShell()
  document.body.innerHTML = ''
})

function transfer(no, contracts, extra = {}) {
  return {
    transfer_no: no,
    created_at: '2024-06-01 10:00:00',
    track_count: 2,
    works: [{ title: 'Night Drive' }, { title: 'Paper Moon' }],
    contracts,
    ...extra,
  }
}

const TWO_TRANSFERS = () => [
  transfer('TR-1', [
    { id: 11, title: '作品转移授权协议《Night Drive》' },
    { id: 12, title: '作品转移授权协议《Paper Moon》' },
  ]),
  transfer('TR-2', [{ id: 21, title: '作品转移授权协议《Echo》' }], {
    track_count: 1,
    works: [{ title: 'Echo' }],
  }),
]

async function showPanel(handlers) {
  const shell = installFakeShell(handlers)
  const { wrapper } = await mountPage(PendingTransferContracts)
  await flush()
  return { wrapper, shell }
}

// A promise the test settles itself, to look at the panel while a command runs.
function deferred() {
  let resolve, reject
  const promise = new Promise((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

const section = (wrapper, no) => wrapper.get(`[data-testid="pending-transfer"][data-transfer="${no}"]`)
const preview = () => document.querySelector('[data-testid="contract-preview"]')

describe('PendingTransferContracts', () => {
  it.each([
    ['an empty list', () => []],
    ['null', () => null],
  ])('renders nothing for %s', async (_, reply) => {
    const { wrapper, shell } = await showPanel({ contract_pending_transfer: reply })
    expect(shell.callsOf('contract_pending_transfer')[0].args).toEqual({ token: 'tok' })
    // Only comment placeholders: no element in the mount point nor in the body.
    expect(document.querySelector('[data-v-app]').children).toHaveLength(0)
    expect(document.body.children).toHaveLength(1)
    expect(wrapper.text()).toBe('')
  })

  it('shows each transfer with its line, the first eight works and one button per contract', async () => {
    const works = Array.from({ length: 10 }, (_, i) => ({ title: `W${i + 1}` }))
    const { wrapper } = await showPanel({
      contract_pending_transfer: () => [
        ...TWO_TRANSFERS(),
        transfer('TR-3', [{ id: 31, title: '<b>合同</b>' }], { track_count: 10, works }),
      ],
    })
    expect(wrapper.text()).toContain('待签署合同 · 平台移交曲目')
    expect(section(wrapper, 'TR-1').get('[data-testid="pending-transfer-line"]').text()).toBe(
      '移交批次 TR-1 · 2024-06-01 10:00:00 · 共 2 首',
    )
    expect(section(wrapper, 'TR-1').get('[data-testid="pending-transfer-works"]').text()).toBe(
      '《Night Drive》《Paper Moon》',
    )
    expect(section(wrapper, 'TR-3').get('[data-testid="pending-transfer-works"]').text()).toBe(
      '《W1》《W2》《W3》《W4》《W5》《W6》《W7》《W8》 等 10 首',
    )
    expect(
      section(wrapper, 'TR-1')
        .findAll('[data-testid="pending-contract-open"]')
        .map((b) => b.text()),
    ).toEqual(['作品转移授权协议《Night Drive》', '作品转移授权协议《Paper Moon》'])
    // Server text stays text.
    expect(section(wrapper, 'TR-3').find('b').exists()).toBe(false)
    expect(section(wrapper, 'TR-3').get('[data-testid="pending-contract-open"]').text()).toBe('<b>合同</b>')
  })

  it('signs only after the box is ticked, sends every id of the transfer in order, and reloads', async () => {
    let pending = TWO_TRANSFERS()
    const confirm = deferred()
    const { wrapper, shell } = await showPanel({
      contract_pending_transfer: () => pending,
      contract_confirm_batch: () => confirm.promise,
    })
    const sign = section(wrapper, 'TR-1').get('[data-testid="pending-sign"]')
    expect(sign.text()).toBe('签署全部合同')
    expect(sign.element.disabled).toBe(true)
    await sign.trigger('click')
    expect(shell.callsOf('contract_confirm_batch')).toHaveLength(0)

    await section(wrapper, 'TR-1').get('[data-testid="pending-agree"]').setValue(true)
    expect(sign.element.disabled).toBe(false)
    // Ticking one transfer leaves the other one locked.
    expect(section(wrapper, 'TR-2').get('[data-testid="pending-sign"]').element.disabled).toBe(true)

    await sign.trigger('click')
    await flush()
    expect(shell.callsOf('contract_confirm_batch').map((c) => c.args)).toEqual([
      { token: 'tok', contractIds: [11, 12] },
    ])
    expect(sign.text()).toBe('签署中…')
    expect(sign.element.disabled).toBe(true)

    pending = pending.slice(1)
    confirm.resolve(null)
    await flush()
    expect(shell.callsOf('contract_pending_transfer')).toHaveLength(2)
    expect(
      wrapper.findAll('[data-testid="pending-transfer"]').map((s) => s.attributes('data-transfer')),
    ).toEqual(['TR-2'])
  })

  it('keeps a transfer locked while it signs, also when another transfer is signed meanwhile', async () => {
    const answers = { 11: deferred(), 21: deferred() }
    const { wrapper, shell } = await showPanel({
      contract_pending_transfer: () => TWO_TRANSFERS(),
      contract_confirm_batch: ({ contractIds }) => answers[contractIds[0]].promise,
    })
    const sign = (no) => section(wrapper, no).get('[data-testid="pending-sign"]')
    await section(wrapper, 'TR-1').get('[data-testid="pending-agree"]').setValue(true)
    await section(wrapper, 'TR-2').get('[data-testid="pending-agree"]').setValue(true)
    await sign('TR-1').trigger('click')
    await sign('TR-2').trigger('click')
    await flush()
    expect(sign('TR-1').text()).toBe('签署中…')
    expect(sign('TR-1').element.disabled).toBe(true)

    answers[21].resolve(null)
    await flush()
    expect(sign('TR-1').text()).toBe('签署中…')
    expect(sign('TR-1').element.disabled).toBe(true)
    await sign('TR-1').trigger('click')
    await flush()
    expect(shell.callsOf('contract_confirm_batch').map((c) => c.args.contractIds)).toEqual([[11, 12], [21]])

    answers[11].resolve(null)
    await flush()
    expect(sign('TR-1').text()).toBe('签署全部合同')
  })

  it('keeps a ticked box across a reload for a transfer that is still listed', async () => {
    const { wrapper } = await showPanel({
      contract_pending_transfer: () => TWO_TRANSFERS(),
      contract_confirm_batch: () => null,
    })
    await section(wrapper, 'TR-2').get('[data-testid="pending-agree"]').setValue(true)
    await section(wrapper, 'TR-1').get('[data-testid="pending-agree"]').setValue(true)
    await section(wrapper, 'TR-1').get('[data-testid="pending-sign"]').trigger('click')
    await flush()
    expect(section(wrapper, 'TR-2').get('[data-testid="pending-agree"]').element.checked).toBe(true)
    expect(section(wrapper, 'TR-2').get('[data-testid="pending-sign"]').element.disabled).toBe(false)
  })

  it('shows a signing failure only at its own transfer, "签署失败" for an empty one, and clears it on the next try', async () => {
    const replies = ['<i>合同 99 不存在</i>', '']
    const { wrapper, shell } = await showPanel({
      contract_pending_transfer: () => TWO_TRANSFERS(),
      contract_confirm_batch: () => {
        if (replies.length) throw replies.shift()
        return new Promise(() => {})
      },
    })
    await section(wrapper, 'TR-2').get('[data-testid="pending-agree"]').setValue(true)
    const sign = section(wrapper, 'TR-2').get('[data-testid="pending-sign"]')
    await sign.trigger('click')
    await flush()
    expect(section(wrapper, 'TR-2').get('[data-testid="pending-error"]').text()).toBe('<i>合同 99 不存在</i>')
    expect(section(wrapper, 'TR-2').find('i').exists()).toBe(false)
    expect(section(wrapper, 'TR-1').find('[data-testid="pending-error"]').exists()).toBe(false)
    expect(sign.text()).toBe('签署全部合同')
    expect(shell.callsOf('contract_pending_transfer')).toHaveLength(1)

    await sign.trigger('click')
    await flush()
    expect(section(wrapper, 'TR-2').get('[data-testid="pending-error"]').text()).toBe('签署失败')

    await sign.trigger('click')
    await flush()
    expect(section(wrapper, 'TR-2').find('[data-testid="pending-error"]').exists()).toBe(false)
  })

  it('previews a contract on white in a frame that runs no scripts, and closes it', async () => {
    const html = deferred()
    const { wrapper, shell } = await showPanel({
      contract_pending_transfer: () => TWO_TRANSFERS(),
      contract_fetch_html_async: () => html.promise,
    })
    const open = section(wrapper, 'TR-1').findAll('[data-testid="pending-contract-open"]')
    await open[1].trigger('click')
    expect(shell.callsOf('contract_fetch_html_async')[0].args).toEqual({ token: 'tok', contractId: 12 })
    expect(open[1].text()).toBe('加载中…')
    expect(open[1].element.disabled).toBe(true)
    expect(open[0].element.disabled).toBe(false)

    html.resolve(
      '<html><head><title>c</title></head><body><script>parent.x=1</script>条款</head></body></html>',
    )
    await flush()
    expect(open[1].text()).toBe('作品转移授权协议《Paper Moon》')
    const layer = preview()
    expect(layer.parentElement).toBe(document.body)
    expect(layer.textContent).toContain('合同预览')
    const frame = layer.querySelector('iframe')
    expect(frame.getAttribute('sandbox')).toBe('')
    expect(frame.getAttribute('srcdoc')).toBe(
      '<html><head><title>c</title><style>html,body{background:#fff!important;}</style></head><body><script>parent.x=1</script>条款</head></body></html>',
    )

    layer.querySelector('[data-testid="contract-preview-close"]').click()
    await flush()
    expect(preview()).toBeNull()
  })

  it('shows the contract asked for last when an earlier one answers after it', async () => {
    const answers = { 11: deferred(), 21: deferred() }
    const { wrapper } = await showPanel({
      contract_pending_transfer: () => TWO_TRANSFERS(),
      contract_fetch_html_async: ({ contractId }) => answers[contractId].promise,
    })
    await section(wrapper, 'TR-1').get('[data-contract="11"]').trigger('click')
    await section(wrapper, 'TR-2').get('[data-contract="21"]').trigger('click')
    answers[21].resolve('<p>第二份</p>')
    await flush()
    answers[11].resolve('<p>第一份</p>')
    await flush()
    expect(preview().querySelector('iframe').getAttribute('srcdoc')).toBe('<p>第二份</p>')
    expect(section(wrapper, 'TR-1').get('[data-contract="11"]').element.disabled).toBe(false)
  })

  it('keeps a document without a head unchanged', async () => {
    await showPanel({
      contract_pending_transfer: () => TWO_TRANSFERS(),
      contract_fetch_html_async: () => '<p>条款</p>',
    })
    document.querySelector('[data-contract="21"]').click()
    await flush()
    expect(preview().querySelector('iframe').getAttribute('srcdoc')).toBe('<p>条款</p>')
  })

  it('shows a preview failure at the transfer holding the contract, "合同加载失败" for an empty one', async () => {
    const replies = ['合同不存在', '']
    const { wrapper } = await showPanel({
      contract_pending_transfer: () => TWO_TRANSFERS(),
      contract_fetch_html_async: () => {
        throw replies.shift()
      },
    })
    await section(wrapper, 'TR-2').get('[data-contract="21"]').trigger('click')
    await flush()
    expect(section(wrapper, 'TR-2').get('[data-testid="pending-error"]').text()).toBe('合同不存在')
    expect(section(wrapper, 'TR-1').find('[data-testid="pending-error"]').exists()).toBe(false)
    expect(section(wrapper, 'TR-2').get('[data-contract="21"]').element.disabled).toBe(false)
    expect(preview()).toBeNull()

    await section(wrapper, 'TR-1').get('[data-contract="11"]').trigger('click')
    await flush()
    expect(section(wrapper, 'TR-1').get('[data-testid="pending-error"]').text()).toBe('合同加载失败')
  })

  it('sits on the dashboard between the welcome line and the counters', async () => {
    installFakeShell({ get_packs: () => [], contract_pending_transfer: () => TWO_TRANSFERS() })
    await mountPage(DashboardPage)
    await flush()
    const order = [
      ...document.querySelectorAll(
        '[data-testid="dashboard-greeting"], [data-testid="pending-contracts"], [data-testid^="counter-"]',
      ),
    ]
    expect(order.map((e) => e.dataset.testid).slice(0, 3)).toEqual([
      'dashboard-greeting',
      'pending-contracts',
      'counter-total',
    ])
  })
})
