import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import AppTitleBar from '../src/frame/AppTitleBar.vue'
import { flush, installFakeShell, removeFakeShell } from './support/fakeShell.js'

let wrapper
// The window interface is a chunk of its own; load it once up front.
beforeAll(() => import('../src/frame/shellWindow.js'))
afterEach(() => {
  wrapper?.unmount()
  removeFakeShell()
})

const $ = (id) => wrapper.get(`[data-testid="${id}"]`)

describe('AppTitleBar', () => {
  it('outside the shell shows v1.4.23 and its buttons do nothing', async () => {
    wrapper = mount(AppTitleBar)
    await flush()
    expect($('title-version').text()).toBe('v1.4.23')
    for (const id of ['win-minimize', 'win-maximize', 'win-close']) await $(id).trigger('click')
    await $('title-bar').trigger('mousedown', { button: 0 })
    expect($('win-maximize').attributes('title')).toBe('最大化')
  })

  it('drives the window through the shell and follows its resize events', async () => {
    let maximized = true
    const shell = installFakeShell({
      get_version: () => '1.4.33',
      'plugin:window|is_maximized': () => maximized,
      'plugin:window|toggle_maximize': () => {
        maximized = !maximized
        return null
      },
      'plugin:window|minimize': () => null,
      'plugin:window|close': () => null,
      'plugin:window|start_dragging': () => null,
    })
    wrapper = mount(AppTitleBar)
    await flush()
    expect($('title-version').text()).toBe('v1.4.33')
    expect($('win-maximize').attributes('title')).toBe('还原')

    await $('win-maximize').trigger('click')
    await flush()
    expect($('win-maximize').attributes('title')).toBe('最大化')

    await $('win-minimize').trigger('click')
    await $('win-close').trigger('click')
    await $('title-bar').trigger('mousedown', { button: 0, detail: 1 })
    await $('title-bar').trigger('mousedown', { button: 0, detail: 2 })
    await flush()
    const cmds = shell.calls
      .map((c) => c.cmd)
      .filter((c) => c !== 'plugin:window|is_maximized' && c !== 'get_version')
    expect(cmds).toEqual([
      'plugin:window|toggle_maximize',
      'plugin:window|minimize',
      'plugin:window|close',
      'plugin:window|start_dragging',
      'plugin:window|toggle_maximize',
    ])
    expect($('win-maximize').attributes('title')).toBe('还原')

    shell.emit('korval://resize', { width: 1280, height: 800, maximized: false })
    await flush()
    expect($('win-maximize').attributes('title')).toBe('最大化')

    wrapper.unmount()
    wrapper = null
    expect(shell.listenerCount('korval://resize')).toBe(0)
  })

  it('reads a failing maximised query as not maximised', async () => {
    installFakeShell({
      get_version: () => '1.4.33',
      'plugin:window|is_maximized': () => {
        throw 'not allowed'
      },
    })
    wrapper = mount(AppTitleBar)
    await flush()
    expect($('win-maximize').attributes('title')).toBe('最大化')
  })
})
