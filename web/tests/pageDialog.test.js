import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import PageDialogHost from '../src/frame/PageDialogHost.vue'
import AboutDialog from '../src/frame/layout/AboutDialog.vue'
import LegalDialog from '../src/frame/LegalDialog.vue'
import UpdatePrompt from '../src/frame/update/UpdatePrompt.vue'
import ExchangeDialog from '../src/pages/ai/generate/ExchangeDialog.vue'
import { askConfirm, askPrompt, dialogState, showAlert } from '../src/frame/pageDialog.js'
import { afterOpening, press } from './support/backdropPress.js'

const mounted = []
function show(component, props) {
  const w = mount(component, { props, attachTo: document.body })
  mounted.push(w)
  return w
}

afterEach(() => {
  vi.useRealTimers()
  while (mounted.length) mounted.pop().unmount()
  dialogState.queue.splice(0)
  document.body.innerHTML = ''
})

const $ = (w, id) => w.find(`[data-testid="${id}"]`)
const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))

describe('the page dialog', () => {
  it.each([
    ['confirm', () => askConfirm('将清空页面\n此操作不可恢复'), '请确认', ['取消', '确定'], true],
    ['alert', () => showAlert('上传失败 [1]: x'), '提示', ['确定'], undefined],
    ['prompt', () => askPrompt('名称', '旧名'), '请输入', ['取消', '确定'], '旧名'],
  ])('shows a %s in Chinese and answers its OK', async (kind, ask, title, buttons, answer) => {
    const host = show(PageDialogHost)
    const answered = ask()
    await nextTick()
    expect($(host, 'page-dialog').attributes('data-kind')).toBe(kind)
    expect($(host, 'page-dialog-title').text()).toBe(title)
    expect(host.findAll('button').map((b) => b.text())).toEqual(buttons)
    await $(host, 'page-dialog-ok').trigger('click')
    await expect(answered).resolves.toBe(answer)
    await nextTick()
    expect($(host, 'page-dialog').exists()).toBe(false)
  })

  it('keeps the line breaks of the question and gives a typed prompt answer', async () => {
    const host = show(PageDialogHost)
    askConfirm('a\nb')
    await nextTick()
    expect($(host, 'page-dialog-message').classes()).toContain('whitespace-pre-line')
    expect($(host, 'page-dialog-message').text()).toBe('a\nb')
    await $(host, 'page-dialog-cancel').trigger('click')
    const named = askPrompt('名称')
    await nextTick()
    await $(host, 'page-dialog-input').setValue('新名')
    await $(host, 'page-dialog').trigger('submit')
    await expect(named).resolves.toBe('新名')
  })

  it.each([
    ['the cancel button', (host) => $(host, 'page-dialog-cancel').trigger('click')],
    ['Escape', () => escape()],
    [
      'a click beside it',
      (host) => {
        afterOpening()
        press($(host, 'page-dialog-backdrop').element)
      },
    ],
  ])('answers no to %s, and shows queued questions one after the other', async (_, refuse) => {
    vi.useFakeTimers()
    const host = show(PageDialogHost)
    const first = askConfirm('一')
    const second = askPrompt('二')
    await nextTick()
    expect(host.findAll('[data-testid="page-dialog"]')).toHaveLength(1)
    expect($(host, 'page-dialog-message').text()).toBe('一')
    await refuse(host)
    await expect(first).resolves.toBe(false)
    await nextTick()
    expect($(host, 'page-dialog-message').text()).toBe('二')
    await refuse(host)
    await expect(second).resolves.toBe(null)
  })
})

describe('a click beside a dialog', () => {
  const dialogs = [
    [
      'the page question',
      async () => {
        const host = show(PageDialogHost)
        askConfirm('清空页面？')
        await nextTick()
        return {
          backdrop: $(host, 'page-dialog-backdrop').element,
          inside: $(host, 'page-dialog-message').element,
          closed: () => dialogState.queue.length === 0,
        }
      },
    ],
    [
      'the About dialog',
      async () => {
        const about = show(AboutDialog, { version: '1.0.0' })
        return {
          backdrop: $(about, 'about-backdrop').element,
          inside: $(about, 'about-body').element,
          closed: () => (about.emitted('close') ?? []).length > 0,
        }
      },
    ],
    [
      'the legal dialog',
      async () => {
        const legal = show(LegalDialog, { open: true })
        await nextTick()
        return {
          backdrop: document.querySelector('[data-testid="legal-backdrop"]'),
          inside: document.querySelector('[data-testid="legal-body"]'),
          closed: () => (legal.emitted('close') ?? []).length > 0,
        }
      },
    ],
  ]

  it.each(dialogs)('%s stays open for the second click of a double click', async (_, open) => {
    vi.useFakeTimers()
    const d = await open()
    vi.advanceTimersByTime(150)
    press(d.backdrop)
    await nextTick()
    expect(d.closed()).toBe(false)
  })

  it.each(dialogs)('%s closes only for a press that starts and ends on the backdrop', async (_, open) => {
    vi.useFakeTimers()
    const d = await open()
    afterOpening()
    press(d.inside, d.backdrop)
    press(d.backdrop, d.inside)
    await nextTick()
    expect(d.closed()).toBe(false)
    press(d.backdrop)
    await nextTick()
    expect(d.closed()).toBe(true)
  })
})

describe('Escape', () => {
  it('closes only the dialog on top: the page dialog over the About dialog', async () => {
    const host = show(PageDialogHost)
    const about = show(AboutDialog, { version: '1.0.0' })
    const answered = askConfirm('确定退出登录？')
    await nextTick()
    escape()
    await expect(answered).resolves.toBe(false)
    expect(about.emitted('close')).toBeUndefined()
    await nextTick()
    expect($(host, 'page-dialog').exists()).toBe(false)
    escape()
    expect(about.emitted('close')).toHaveLength(1)
  })

  it('keeps a prompt whose text was changed, and cancels one left as it was', async () => {
    const host = show(PageDialogHost)
    const typed = askPrompt('名称', '旧名')
    await nextTick()
    await $(host, 'page-dialog-input').setValue('新名')
    escape()
    await nextTick()
    expect($(host, 'page-dialog-input').element.value).toBe('新名')
    await $(host, 'page-dialog').trigger('submit')
    await expect(typed).resolves.toBe('新名')
    const untouched = askPrompt('名称', '旧名')
    await nextTick()
    escape()
    await expect(untouched).resolves.toBe(null)
  })

  it('keeps the exchange dialog whose pack count was changed', async () => {
    const credits = { label: '', wallet: 0, credits: 0, perPack: 1000, pointsPerPack: 45 }
    const dialog = show(ExchangeDialog, {
      credits,
      dialog: { busy: false, error: '', success: '' },
      packs: 1,
      'onUpdate:packs': (v) => dialog.setProps({ packs: v }),
    })
    escape()
    expect(dialog.emitted('close')).toHaveLength(1)
    await $(dialog, 'exchange-packs').setValue(4)
    escape()
    expect(dialog.emitted('close')).toHaveLength(1)
    expect($(dialog, 'exchange-packs').element.value).toBe('4')
  })

  it('closes the legal dialog, but not while it must be accepted', async () => {
    const legal = show(LegalDialog, { open: true, forceAccept: true })
    escape()
    expect(legal.emitted('close')).toBeUndefined()
    await legal.setProps({ forceAccept: false })
    escape()
    expect(legal.emitted('close')).toHaveLength(1)
  })

  it('puts off an update prompt, but not a forced one', async () => {
    const progress = { downloading: false, installing: false, percent: 0, errorText: '' }
    const info = { version: '2.0.0', force: true, notes: '' }
    const prompt = show(UpdatePrompt, { info, progress, currentVersion: '1.0.0' })
    escape()
    expect(prompt.emitted('close')).toBeUndefined()
    await prompt.setProps({ info: { ...info, force: false } })
    escape()
    expect(prompt.emitted('close')).toHaveLength(1)
  })

  it("keeps the About dialog's close button out of the scrolling text", () => {
    const about = show(AboutDialog, { version: '1.0.0' })
    const body = $(about, 'about-body')
    expect(body.classes()).toContain('overflow-y-auto')
    expect(body.find('[data-testid="about-close"]').exists()).toBe(false)
    expect($(about, 'about-close').exists()).toBe(true)
  })
})
