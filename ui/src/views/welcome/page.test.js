import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { buttonNamed, fakeBridge, showPage, texts } from '../../testing/pageHarness.js'
import page from './index.vue'

// Mounting a page with the component library takes seconds on a busy machine.
vi.setConfig({ testTimeout: 30000 })

afterEach(() => {
  delete globalThis.__BRIDGE__
  document.body.innerHTML = ''
})

const checkbox = (wrapper) => wrapper.find('.el-checkbox input')

describe('Welcome page', () => {
  it('keeps the checkbox and "确定" unusable until the check has answered', async () => {
    let answer
    const bridge = fakeBridge({ request_version: () => new Promise((resolve) => (answer = resolve)) })
    const { wrapper, router } = await showPage(page, '/', bridge)
    expect(checkbox(wrapper).attributes('disabled')).toBeDefined()
    expect(buttonNamed(wrapper, '确定').attributes('disabled')).toBeDefined()
    expect(wrapper.find('.inline-elements').text()).toContain('正在检查更新...')
    answer({ status: 201, url: '', notes: '' })
    await flushPromises()
    expect(checkbox(wrapper).attributes('disabled')).toBeUndefined()
    expect(wrapper.find('.inline-elements').text()).toBe('同意声明')
    expect(texts('.el-message')).toEqual([])
    await checkbox(wrapper).setValue(true)
    expect(buttonNamed(wrapper, '确定').attributes('disabled')).toBeUndefined()
    await buttonNamed(wrapper, '确定').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/home')
  })

  it.each([
    ['a failed check', { request_version: { status: 202, url: '', notes: '' } }, ['版本检查失败，请检查网络后重启程序重试']],
    ['a rejected call', { request_version: () => Promise.reject('x') }, []],
  ])('%s shows no link, and its notice if any', async (_, answers, toasts) => {
    const { wrapper } = await showPage(page, '/', fakeBridge(answers))
    expect(wrapper.find('.blinking-link').exists()).toBe(false)
    expect(texts('.el-message')).toEqual(toasts)
    expect(checkbox(wrapper).attributes('disabled')).toBeUndefined()
  })

  it('a newer version shows the blinking link with the notes; a click opens it, then closes the window', async () => {
    let opened
    const bridge = fakeBridge({
      request_version: { status: 200, url: 'https://d.example/new', notes: '修复若干问题' },
      'opener.open_url': () => new Promise((resolve) => (opened = resolve)),
    })
    const { wrapper } = await showPage(page, '/', bridge)
    const link = wrapper.find('.blinking-link')
    expect(link.text()).toBe('有新版本更新')
    expect(link.attributes('title')).toBe('修复若干问题')
    await link.trigger('click')
    await flushPromises()
    // The window stays until the browser has been asked: closing first would end the request.
    expect(bridge.calls.slice(1)).toEqual([['opener.open_url', { url: 'https://d.example/new' }]])
    opened()
    await flushPromises()
    expect(bridge.calls.slice(1)).toEqual([
      ['opener.open_url', { url: 'https://d.example/new' }],
      ['window.close', {}],
    ])
  })

  it('closes the window also when the browser could not be opened', async () => {
    const bridge = fakeBridge({
      request_version: { status: 200, url: 'https://d.example/new', notes: '' },
      'opener.open_url': () => Promise.reject('no browser'),
    })
    const { wrapper } = await showPage(page, '/', bridge)
    expect(wrapper.find('.blinking-link').attributes('title')).toBe('')
    await wrapper.find('.blinking-link').trigger('click')
    await flushPromises()
    expect(bridge.calls.at(-1)).toEqual(['window.close', {}])
  })
})
