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

const folderField = (wrapper) => wrapper.find('input[placeholder="输入或选择文件夹"]')

describe('Home page', () => {
  // The form's rules are checked in the real window (pages_test.py): the component library's
  // validation does not settle under the test document.
  it('starts with the confirmed choices; confirming again asks for a scan and empties the markers', async () => {
    const { wrapper, router, store } = await showPage(page, '/home', fakeBridge(), {
      selectType: '余额以正负反应借贷方向',
      folderPath: '/d/账套',
      readyed: ['1'],
    })
    expect(folderField(wrapper).element.value).toBe('/d/账套')
    expect(wrapper.find('.el-select__placeholder').text()).toBe('余额以正负反应借贷方向')
    await buttonNamed(wrapper, '确认').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/option')
    expect([store.selectType, store.folderPath, store.needsScan, store.readyed]).toEqual([
      '余额以正负反应借贷方向', '/d/账套', true, []])
  })

  it.each([
    ['the data folder while the field is empty', '', '/chosen', '/chosen', ['path.app_data_dir', 'dialog.open']],
    ['the folder in the field', '/typed', '/chosen', '/chosen', ['dialog.open']],
    ['the folder in the field, kept when the dialog is cancelled', '/typed', null, '/typed', ['dialog.open']],
  ])('"..." opens the dialog in %s', async (_, typed, chosen, shown, calls) => {
    const bridge = fakeBridge({ 'path.app_data_dir': '/cfg/app', 'dialog.open': chosen })
    const { wrapper } = await showPage(page, '/home', bridge, { folderPath: typed })
    await buttonNamed(wrapper, '...').trigger('click')
    await flushPromises()
    expect(bridge.calls.map((c) => c[0])).toEqual(calls)
    expect(bridge.calls.at(-1)[1]).toEqual({ directory: true, defaultPath: typed || '/cfg/app' })
    expect(folderField(wrapper).element.value).toBe(shown)
  })

  it('a folder the dialog cannot answer shows its message and keeps the field', async () => {
    const message = '/d/\ufffd\ufffd：文件夹名无法识别（不是有效的 Unicode 文本），请重命名后重试'
    const bridge = fakeBridge({ 'dialog.open': () => Promise.reject(message) })
    const { wrapper } = await showPage(page, '/home', bridge, { folderPath: '/typed' })
    await buttonNamed(wrapper, '...').trigger('click')
    await flushPromises()
    expect([...document.querySelectorAll('.el-message-box__title')].map((e) => e.textContent.trim())).toEqual(['发生错误！'])
    expect([...document.querySelectorAll('.el-message-box__message')].map((e) => e.textContent.trim())).toEqual([message])
    expect(folderField(wrapper).element.value).toBe('/typed')
  })

  it('opens no dialog when the data folder cannot be resolved', async () => {
    const bridge = fakeBridge({ 'path.app_data_dir': () => Promise.reject('no folder') })
    const { wrapper } = await showPage(page, '/home', bridge)
    await buttonNamed(wrapper, '...').trigger('click')
    await flushPromises()
    expect(bridge.calls.map((c) => c[0])).toEqual(['path.app_data_dir'])
  })

  it('the help buttons call open_file, "取消" closes the window; no tutorial link without its address', async () => {
    const bridge = fakeBridge({ open_file: () => Promise.reject('Failed to execute hh.exe') })
    const { wrapper } = await showPage(page, '/home', bridge)
    await buttonNamed(wrapper, '样式说明').trigger('click')
    await buttonNamed(wrapper, '《使用说明》').trigger('click')
    await buttonNamed(wrapper, '取消').trigger('click')
    await flushPromises()
    expect(bridge.calls).toEqual([['open_file', {}], ['open_file', {}], ['window.close', {}]])
    expect(wrapper.text()).not.toContain('视频教程')
    expect(texts('.el-message, .el-message-box')).toEqual([])
  })
})
