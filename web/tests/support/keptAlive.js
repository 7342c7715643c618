// A component inside a KeepAlive, as the studio layout holds its kept pages:
// hide() shows another page in its place (the component stays mounted,
// deactivated), show() brings it back.
import { KeepAlive, defineComponent, h, nextTick, ref } from 'vue'

const Elsewhere = defineComponent({
  name: 'Elsewhere',
  render: () => h('div', { 'data-testid': 'elsewhere' }),
})

export function keptAlive(component, props = {}) {
  const shown = ref(true)
  const Host = defineComponent({
    name: 'KeptAliveHost',
    setup: () => () => h(KeepAlive, null, [shown.value ? h(component, props) : h(Elsewhere)]),
  })
  const flip = async (value) => {
    shown.value = value
    await nextTick()
  }
  return { Host, hide: () => flip(false), show: () => flip(true) }
}
