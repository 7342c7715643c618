// The error that answers a press: it stands beside the group of controls
// pressed last and is scrolled into its scroller's view when it appears,
// again when the same text answers a later press, and when a kept-alive page
// comes back with it; a later press of its group replaces it.
import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { KeepAlive, defineComponent, h, nextTick, ref } from 'vue'
import PressError from '../src/frame/PressError.vue'
import { usePressPlace } from '../src/frame/pressError.js'
import { WorkCancelled } from '../src/audio/workCancel.js'
import { recordScrolls } from './support/scrolls.js'

const scrolled = recordScrolls()
// Lets settled promises run their handlers.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
afterEach(() => {
  document.body.innerHTML = ''
})

// Two cards far apart, each with a button and its spot for the page's one
// error line; the buttons' handler fails with `answer`.
const TwoCards = defineComponent({
  props: { answer: { type: String, default: '请先选择一首参考曲' } },
  setup(props) {
    const press = usePressPlace('top')
    const fail = () => {
      throw new Error(props.answer)
    }
    const card = (place) =>
      h('section', { 'data-testid': `card-${place}` }, [
        h('button', { 'data-testid': `press-${place}`, onClick: press.at(place, fail) }),
        h(PressError, { press, place, testid: 'err' }),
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
    const press = usePressPlace()
    const answer = ref(Promise.reject(new Error('打开 MIDI 失败：没有可以打开它的程序')))
    answer.value.catch(() => {})
    const w = mount(
      () =>
        h('div', [
          h('button', { 'data-testid': 'send', onClick: press.at('', () => answer.value) }),
          h(PressError, { press, testid: 'err' }),
        ]),
      { attachTo: document.body },
    )
    expect(w.find('[data-testid="err"]').exists()).toBe(false)
    await w.find('[data-testid="send"]').trigger('click')
    await settle()
    expect(w.find('[data-testid="err"]').text()).toBe('打开 MIDI 失败：没有可以打开它的程序')
    expect(scrolled.map((s) => s.el)).toEqual([w.find('[data-testid="err"]').element])
    answer.value = Promise.resolve('已发送到 FL')
    await w.find('[data-testid="send"]').trigger('click')
    await settle()
    expect(w.find('[data-testid="err"]').exists()).toBe(false)
    expect(scrolled).toHaveLength(1)
  })

  it('a kept-alive page that comes back with an error brings it into view', async () => {
    const press = usePressPlace()
    const Page = defineComponent({
      name: 'Page',
      setup: () => () => h('div', [h(PressError, { press, testid: 'err' })]),
    })
    const showPage = ref(true)
    const w = mount(() => h(KeepAlive, null, [showPage.value ? h(Page) : h('p', 'other page')]), {
      attachTo: document.body,
    })
    showPage.value = false
    await nextTick()
    press.fail('', '分析失败')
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

// The answers of a page's presses, in every order they can come: a press
// clears its group's error as it starts, its failure is shown there and
// moves the line beside it, and its success clears the failure of a press of
// the group begun before it, never of one begun after. Other groups keep
// theirs. Steps: [name, group] starts a press, [name, 'ok' | text] ends it
// (a text is its failure), ['poll', group, text] is an answer by another
// road than a press's promise (null: no group named).
describe('the answers of presses in groups', () => {
  const CANCELLED = 'cancelled'
  const orders = [
    [
      'a failure, then a success in the group',
      [
        ['a1', 'A'],
        ['a1', 'x'],
        ['a2', 'A'],
        ['a2', 'ok'],
      ],
      { A: '' },
      'A',
    ],
    [
      'a success, then a failure',
      [
        ['a1', 'A'],
        ['a1', 'ok'],
        ['a2', 'A'],
        ['a2', 'y'],
      ],
      { A: 'y' },
      'A',
    ],
    [
      'two failures: the later stands',
      [
        ['a1', 'A'],
        ['a1', 'x'],
        ['a2', 'A'],
        ['a2', 'y'],
      ],
      { A: 'y' },
      'A',
    ],
    [
      'a press of the group clears its failure as it starts',
      [
        ['a1', 'A'],
        ['a1', 'x'],
        ['a2', 'A'],
      ],
      { A: '' },
      'A',
    ],
    [
      'a failure in one group, a success in another',
      [
        ['a1', 'A'],
        ['a1', 'x'],
        ['b1', 'B'],
        ['b1', 'ok'],
      ],
      { A: 'x', B: '' },
      'B',
    ],
    [
      'failures in two groups',
      [
        ['a1', 'A'],
        ['a1', 'x'],
        ['b1', 'B'],
        ['b1', 'y'],
      ],
      { A: 'x', B: 'y' },
      'B',
    ],
    [
      'overlapping presses: the earlier fails, the later succeeds',
      [
        ['a1', 'A'],
        ['a2', 'A'],
        ['a1', 'x'],
        ['a2', 'ok'],
      ],
      { A: '' },
      'A',
    ],
    [
      'overlapping presses: the later fails, the earlier succeeds after',
      [
        ['a1', 'A'],
        ['a2', 'A'],
        ['a2', 'y'],
        ['a1', 'ok'],
      ],
      { A: 'y' },
      'A',
    ],
    [
      'overlapping presses: the later succeeds, the earlier fails after',
      [
        ['a1', 'A'],
        ['a2', 'A'],
        ['a2', 'ok'],
        ['a1', 'x'],
      ],
      { A: 'x' },
      'A',
    ],
    [
      'a failure of a group pressed before another moves the line back to it',
      [
        ['a1', 'A'],
        ['b1', 'B'],
        ['b1', 'ok'],
        ['a1', 'x'],
      ],
      { A: 'x', B: '' },
      'A',
    ],
    [
      'a success in another group leaves the failure standing where it is',
      [
        ['a1', 'A'],
        ['b1', 'B'],
        ['a1', 'x'],
        ['b1', 'ok'],
      ],
      { A: 'x', B: '' },
      'A',
    ],
    [
      'cancelled work is no error',
      [
        ['a1', 'A'],
        ['a1', 'x'],
        ['a2', 'A'],
        ['a2', CANCELLED],
      ],
      { A: '' },
      'A',
    ],
    [
      'an answer by a poll, then a press of its group',
      [
        ['poll', 'A', 'p'],
        ['a1', 'A'],
      ],
      { A: '' },
      'A',
    ],
    [
      'an answer by a poll while a press of its group runs stays after its success',
      [
        ['a1', 'A'],
        ['poll', 'A', 'p'],
        ['a1', 'ok'],
      ],
      { A: 'p' },
      'A',
    ],
    [
      'an answer by a poll of no group, where the line stands',
      [
        ['a1', 'A'],
        ['a1', 'x'],
        ['b1', 'B'],
        ['b1', 'ok'],
        ['poll', null, 'p'],
      ],
      { A: 'x', B: 'p' },
      'B',
    ],
    [
      'a press failing after a poll answered its group',
      [
        ['a1', 'A'],
        ['poll', 'A', 'p'],
        ['a1', 'x'],
      ],
      { A: 'x' },
      'A',
    ],
  ]

  it.each(orders)('%s', async (_what, steps, errors, place) => {
    const press = usePressPlace('B')
    const running = new Map()
    for (const step of steps) {
      if (step[0] === 'poll') {
        press.fail(step[1], step[2])
      } else if (!running.has(step[0])) {
        let end
        const answer = new Promise((resolve, reject) => (end = { resolve, reject }))
        running.set(step[0], end)
        press.at(step[1], () => answer)()
      } else {
        const end = running.get(step[0])
        if (step[1] === 'ok') end.resolve()
        else end.reject(step[1] === CANCELLED ? new WorkCancelled() : new Error(step[1]))
      }
      await settle()
    }
    for (const [group, text] of Object.entries(errors)) expect(press.text(group), group).toBe(text)
    expect(press.state.place).toBe(place)
  })

  it.each([
    [
      'a throw',
      () => {
        throw new Error('请先选择一首参考曲')
      },
      '请先选择一首参考曲',
    ],
    [
      'a thrown text',
      () => {
        throw '未登录'
      },
      '未登录',
    ],
    ['a refused text', () => Promise.reject('目录不存在：/lib'), '目录不存在：/lib'],
  ])('shows %s as its text, and a handler that returns at once clears it', async (_what, action, text) => {
    const press = usePressPlace()
    await press.at('', action)()
    expect(press.text('')).toBe(text)
    expect(press.at('', () => 7)()).toBe(7)
    expect(press.text('')).toBe('')
  })
})
