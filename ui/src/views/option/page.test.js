import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createRouter, createMemoryHistory } from 'vue-router'
import ElementPlus from 'element-plus'
import { defineComponent, h } from 'vue'
import { useTransferStore } from '../../stores/transfer.js'

// The window double: commands answered by the test, events sent by the test.
function fakeBridge(answers) {
  const registered = []
  const calls = []
  return {
    calls,
    registered,
    invoke(command, args) {
      calls.push([command, args])
      const answer = answers[command]
      return typeof answer === 'function' ? answer(args) : Promise.resolve(answer ?? null)
    },
    shell(operation, args) {
      calls.push([operation, args])
      const answer = answers[operation]
      return typeof answer === 'function' ? answer(args) : Promise.resolve(answer ?? null)
    },
    listen(event, handler) {
      const entry = { event, handler }
      registered.push(entry)
      return Promise.resolve(() => registered.splice(registered.indexOf(entry), 1))
    },
    emit(event, payload) {
      for (const entry of [...registered]) if (entry.event === event) entry.handler({ event, payload })
    },
  }
}

const stub = defineComponent({ render: () => h('div') })
const COMPLETE = { '/d/a.xlsx': '科目余额表', '/d/b.xlsx': '序时账' }
// The mask leaves after its fade-out, or at most 400 ms.
const maskGone = async () => {
  await new Promise((resolve) => setTimeout(resolve, 450))
  return document.querySelector('.el-loading-mask.is-fullscreen') === null
}
const text = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim())

async function showFileList(bridge, storeValues) {
  globalThis.__BRIDGE__ = bridge
  const pinia = createPinia()
  setActivePinia(pinia)
  const store = useTransferStore()
  Object.assign(store, storeValues)
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/home', component: stub },
      { path: '/option', component: () => import('./index.vue') },
    ],
  })
  router.push('/option')
  await router.isReady()
  const { default: page } = await import('./index.vue')
  const wrapper = mount(page, { global: { plugins: [pinia, router, ElementPlus] }, attachTo: document.body })
  await flushPromises()
  return { store, router, wrapper }
}

describe('file list generation', () => {
  beforeEach(() => {
    document.body.innerHTML = ''
  })
  afterEach(() => {
    delete globalThis.__BRIDGE__
    document.body.innerHTML = ''
  })

  it('shows each progress text in the mask and closes the window on "确定" of the finish box', async () => {
    let finishExport
    const bridge = fakeBridge({
      'dialog.save': '/out/导入.xlsx',
      save_excel_file: () => new Promise((resolve) => (finishExport = resolve)),
    })
    const { wrapper } = await showFileList(bridge, {
      fileTable: [{ file_path: '/d/a.xlsx', sheet_name: 'S', sheet_type: '科目余额表' }],
      prevValueMap: { ...COMPLETE },
      selectType: '余额分借贷两列',
    })
    await wrapper.findAll('button').find((b) => b.text() === '生成前端数据').trigger('click')
    await flushPromises()
    expect(bridge.calls).toContainEqual(['dialog.save', { filters: [{ name: 'Excel 工作簿', extensions: ['xlsx'] }], defaultPath: null }])
    expect(bridge.calls).toContainEqual(['save_excel_file', { selectType: '余额分借贷两列', filePath: '/out/导入.xlsx' }])
    expect(text('.el-loading-mask.is-fullscreen .el-loading-text')).toEqual(['请稍后……正在生成数据前准备……'])
    bridge.emit('write_progress', '请稍后…………正在检查所需数据的完整性…………')
    await flushPromises()
    expect(text('.el-loading-mask.is-fullscreen .el-loading-text')).toEqual(['请稍后…………正在检查所需数据的完整性…………'])
    bridge.emit('change_finish', '生成前端数据完成，文件储存在：导入.xlsx 与 导入.xlsm')
    await flushPromises()
    expect(text('.el-message-box__title')).toEqual(['文件转换完成'])
    expect(text('.el-message-box__message')).toEqual(['生成前端数据完成，文件储存在：导入.xlsx 与 导入.xlsm。确定关闭程序？'])
    finishExport(null)
    await flushPromises()
    ;[...document.querySelectorAll('.el-message-box__btns button')].find((b) => b.textContent.trim() === '确定').click()
    await flushPromises()
    expect(bridge.calls.at(-1)).toEqual(['window.close', {}])
  })

  it.each([
    ['with a text', () => Promise.reject('Command save_excel_file not allowed by ACL'), 'Command save_excel_file not allowed by ACL'],
    ['without a text', () => Promise.reject(''), '导出失败'],
  ])('a rejected export %s closes the mask and shows its box; the page stays', async (_, rejection, message) => {
    const bridge = fakeBridge({ 'dialog.save': '/out/x.xlsx', save_excel_file: rejection })
    const { router, wrapper } = await showFileList(bridge, {
      fileTable: [{ file_path: '/d/a.xlsx', sheet_name: 'S', sheet_type: '科目余额表' }],
      prevValueMap: { ...COMPLETE },
    })
    await wrapper.findAll('button').find((b) => b.text() === '生成前端数据').trigger('click')
    await flushPromises()
    expect(await maskGone()).toBe(true)
    expect(text('.el-message-box__title')).toEqual(['发生错误！'])
    expect(text('.el-message-box__message')).toEqual([message])
    expect(text('.el-message-box__btns button')).toEqual(['知道了'])
    expect(router.currentRoute.value.path).toBe('/option')
  })

  it('ignores a finish event when no generation runs, and does nothing when the dialog is cancelled', async () => {
    const bridge = fakeBridge({ 'dialog.save': null })
    const { wrapper } = await showFileList(bridge, {
      fileTable: [{ file_path: '/d/a.xlsx', sheet_name: 'S', sheet_type: '科目余额表' }],
      prevValueMap: { ...COMPLETE },
    })
    bridge.emit('warring_finish', 'x')
    await wrapper.findAll('button').find((b) => b.text() === '生成前端数据').trigger('click')
    await flushPromises()
    expect(document.querySelector('.el-message-box')).toBeNull()
    expect(document.querySelector('.el-loading-mask.is-fullscreen')).toBeNull()
    expect(bridge.calls.map((c) => c[0])).toEqual(['dialog.save'])
  })

  it('while a cleaning runs the button is disabled and a click starts nothing', async () => {
    const bridge = fakeBridge({})
    const { store, wrapper } = await showFileList(bridge, {
      fileTable: [{ file_path: '/d/a.xlsx', sheet_name: 'S', sheet_type: '科目余额表' }],
      prevValueMap: { ...COMPLETE },
      readyed: ['1'],
    })
    const generate = () => wrapper.findAll('button').find((b) => b.text() === '生成前端数据')
    expect(generate().attributes('disabled')).toBeDefined()
    await generate().trigger('click')
    expect(bridge.calls).toEqual([])
    store.readyed.splice(0, 1)
    await flushPromises()
    expect(generate().attributes('disabled')).toBeUndefined()
  })
})
