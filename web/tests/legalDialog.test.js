import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import LegalDialog from '../src/frame/LegalDialog.vue'
import { LEGAL_DOCUMENTS, legalDocument } from '../src/frame/legal/legalTexts.js'
import { afterOpening, press } from './support/backdropPress.js'

const SHAPE = {
  terms: [4, 4, 3, 8, 4, 2, 2, 3, 3],
  privacy: [2, 4, 3, 4, 3, 3, 3, 2, 2],
  ai: [2, 4, 3, 2, 2, 2, 1],
}

describe('legal texts', () => {
  it.each(Object.entries(SHAPE))('%s has its sections with their paragraph counts', (id, counts) => {
    const doc = legalDocument(id)
    expect(doc.id).toBe(id)
    expect(doc.sections.map((s) => s.paragraphs.length)).toEqual(counts)
    for (const s of doc.sections) for (const p of s.paragraphs) expect(p.trim().length).toBeGreaterThan(20)
  })

  it('holds 75 paragraphs and falls back to the terms for an unknown id', () => {
    expect(LEGAL_DOCUMENTS.flatMap((d) => d.sections.flatMap((s) => s.paragraphs))).toHaveLength(75)
    expect(legalDocument('nope').id).toBe('terms')
  })
})

describe('LegalDialog', () => {
  let wrapper
  beforeEach(() => localStorage.clear())
  afterEach(() => {
    vi.useRealTimers()
    wrapper?.unmount()
    document.body.innerHTML = ''
  })

  const q = (id) => document.body.querySelector(`[data-testid="${id}"]`)
  const click = async (el) => {
    el.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await nextTick()
  }

  it('cannot be dismissed in forced mode until the box is ticked, then records acceptance', async () => {
    vi.useFakeTimers()
    wrapper = mount(LegalDialog, { props: { open: true, forceAccept: true }, attachTo: document.body })
    await nextTick()
    expect(q('legal-close-x')).toBeNull()
    expect(q('legal-close')).toBeNull()
    afterOpening()
    press(q('legal-backdrop'))
    await nextTick()
    expect(wrapper.emitted('close')).toBeUndefined()
    expect(q('legal-accept').disabled).toBe(true)

    const box = q('legal-agree')
    box.checked = true
    box.dispatchEvent(new Event('change'))
    await nextTick()
    expect(q('legal-accept').disabled).toBe(false)
    await click(q('legal-accept'))
    expect(localStorage.getItem('korval_legal_accepted_v3')).toBe('1')
    expect(localStorage.getItem('korval_terms_accepted')).toBe('1')
    expect(Object.keys(wrapper.emitted())).toEqual(expect.arrayContaining(['accepted', 'close']))
  })

  it('opens on the chosen document in reading mode and closes by the backdrop', async () => {
    vi.useFakeTimers()
    wrapper = mount(LegalDialog, { props: { open: true, initialTab: 'privacy' }, attachTo: document.body })
    await nextTick()
    expect(q('legal-dialog').getAttribute('aria-labelledby')).toBeTruthy()
    expect(q('legal-body').textContent).toContain('隐私政策')
    expect(q('legal-close-x')).not.toBeNull()
    afterOpening()
    press(q('legal-backdrop'))
    await nextTick()
    expect(wrapper.emitted('close')).toHaveLength(1)
    expect(localStorage.getItem('korval_legal_accepted_v3')).toBeNull()
  })

  it('starts each opening on initialTab with the box cleared, and follows initialTab while open', async () => {
    wrapper = mount(LegalDialog, { props: { open: true, forceAccept: true }, attachTo: document.body })
    await nextTick()
    await click(q('legal-tab-ai'))
    const box = q('legal-agree')
    box.checked = true
    box.dispatchEvent(new Event('change'))
    await wrapper.setProps({ open: false })
    await wrapper.setProps({ open: true })
    await nextTick()
    expect(q('legal-tab-terms').getAttribute('aria-selected')).toBe('true')
    expect(q('legal-agree').checked).toBe(false)
    await wrapper.setProps({ initialTab: 'ai' })
    expect(q('legal-tab-ai').getAttribute('aria-selected')).toBe('true')
  })
})
