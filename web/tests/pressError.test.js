// The error that answers a press: it stands beside the group of controls
// pressed last and is scrolled into its scroller's view when it appears,
// again when the same text answers a later press, and when a kept-alive page
// comes back with it.
import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { KeepAlive, defineComponent, h, nextTick, ref } from 'vue'
import PressError from '../src/frame/PressError.vue'
import { usePressPlace } from '../src/frame/pressError.js'
import { recordScrolls } from './support/scrolls.js'

const scrolled = recordScrolls()
afterEach(() => {
  document.body.innerHTML = ''
})

// Two cards far apart, each with a button and its spot for the page's one
// error line; the buttons' handler fails with `answer`.
const TwoCards = defineComponent({
  props: { answer: { type: String, default: '请先选择一首参考曲' } },
  setup(props) {
    const error = ref('')
    const press = usePressPlace('top')
    const fail = () => {
      error.value = ''
      error.value = props.answer
    }
    const card = (place) =>
      h('section', { 'data-testid': `card-${place}` }, [
        h('button', { 'data-testid': `press-${place}`, onClick: press.at(place, fail) }),
        h(PressError, { text: error.value, press, place, testid: 'err' }),
      ])
    return () => h('div', [card('top'), h('div', { style: 'height: 3000px' }), card('bottom')])
  },
})

describe('PressError', () => {
  it('stands beside the control pressed and is scrolled into view there', async () => {
    const w = mount(TwoCards, { attachTo: document.body })
    await w.find('[data-testid="press-bottom"]').trigger('click')
    await nextTick()
    await nextTick()
    const shown = w.findAll('[data-testid="err"]')
    expect(shown).toHaveLength(1)
    expect(w.find('[data-testid="card-bottom"] [data-testid="err"]').text()).toBe('请先选择一首参考曲')
    expect(shown[0].attributes('role')).toBe('alert')
    expect(scrolled.map((s) => s.el)).toEqual([shown[0].element])
    expect(scrolled[0].options).toEqual({ block: 'nearest', inline: 'nearest' })

    // The same refusal answering a press elsewhere follows that press.
    await w.find('[data-testid="press-top"]').trigger('click')
    await nextTick()
    await nextTick()
    expect(w.find('[data-testid="card-bottom"] [data-testid="err"]').exists()).toBe(false)
    const top = w.find('[data-testid="card-top"] [data-testid="err"]')
    expect(scrolled.at(-1).el).toBe(top.element)

    // Pressed again with the line unchanged, it is brought back into view.
    const before = scrolled.length
    await w.find('[data-testid="press-top"]').trigger('click')
    await nextTick()
    await nextTick()
    expect(scrolled.length).toBe(before + 1)
    expect(scrolled.at(-1).el).toBe(top.element)
  })

  it('without places it always stands where the page put it, scrolled into view when it appears', async () => {
    const text = ref('')
    const w = mount(() => h(PressError, { text: text.value, testid: 'err' }), { attachTo: document.body })
    expect(w.find('[data-testid="err"]').exists()).toBe(false)
    text.value = '打开 MIDI 失败：没有可以打开它的程序'
    await nextTick()
    await nextTick()
    expect(scrolled.map((s) => s.el)).toEqual([w.find('[data-testid="err"]').element])
    text.value = ''
    await nextTick()
    await nextTick()
    expect(w.find('[data-testid="err"]').exists()).toBe(false)
    expect(scrolled).toHaveLength(1)
  })

  it('a kept-alive page that comes back with an error brings it into view', async () => {
    const text = ref('')
    const Page = defineComponent({
      name: 'Page',
      setup: () => () => h('div', [h(PressError, { text: text.value, testid: 'err' })]),
    })
    const showPage = ref(true)
    const w = mount(() => h(KeepAlive, null, [showPage.value ? h(Page) : h('p', 'other page')]), {
      attachTo: document.body,
    })
    showPage.value = false
    await nextTick()
    text.value = '分析失败'
    await nextTick()
    await nextTick()
    scrolled.length = 0
    showPage.value = true
    await nextTick()
    await nextTick()
    await nextTick()
    expect(scrolled.map((s) => s.el)).toEqual([w.find('[data-testid="err"]').element])
  })
})
