import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import ElementPlus from 'element-plus'
import { defineComponent, h } from 'vue'
import { buttonNamed, fakeBridge, texts } from '../testing/pageHarness.js'
import { useTransferStore } from '../stores/transfer.js'
import { removeMarker } from '../views/option/cleaningEvents.js'
import { recoverAfterReload } from './reloaded.js'
import { ROWS, STATE } from '../testing/keptWorkFixture.js'

vi.setConfig({ testTimeout: 30000 })

afterEach(() => {
  delete globalThis.__BRIDGE__
  document.body.innerHTML = ''
})

const RELOADED = '页面意外停止，已重新载入。请重新选择文件夹后继续操作。'
const empty = defineComponent({ render: () => h('div') })

// The page loaded again with `search`; the backend's get_page_state sends `pageState` and then
// the events `after` (cleanings that end just after it), or fails with `rejection`.
async function reload(search, { pageState, after = [], rejection, option = empty, listenCleanings } = {}) {
  const asked = []
  const bridge = fakeBridge({
    get_page_state: () => {
      asked.push(bridge.registered.map((entry) => entry.event))
      if (rejection !== undefined) return Promise.reject(rejection)
      bridge.emit('page_state', JSON.parse(JSON.stringify(pageState)))
      for (const event of after) bridge.emit(event, '')
      return Promise.resolve(null)
    },
  })
  globalThis.__BRIDGE__ = bridge
  const pinia = createPinia()
  setActivePinia(pinia)
  const store = useTransferStore()
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: empty },
      { path: '/home', component: empty },
      { path: '/option', component: option },
    ],
  })
  router.push('/')
  await router.isReady()
  const listen =
    listenCleanings ?? (() => bridge.listen('cleaned_chronological', () => removeMarker(store.readyed)))
  await recoverAfterReload(store, router, () => listen(store), search)
  await flushPromises()
  return { bridge, store, router, asked, pinia }
}

describe('the page after the window reloaded it', () => {
  it.each([
    ['?reloaded', { state: null, running: 0, tables: [] }, [RELOADED]],
    ['?reloaded=1', { state: null, running: 0, tables: [] }, [RELOADED]],
    ['?reloaded', { state: { ...STATE, fileTable: [] }, running: 0, tables: [] }, [RELOADED]],
    ['', { state: STATE, running: 0, tables: [] }, []],
    ['?reload', { state: STATE, running: 0, tables: [] }, []],
  ])('the query %j with the page state %j shows %j on the start page', async (search, pageState, shown) => {
    const { bridge, router, store } = await reload(search, { pageState })
    expect(texts('.el-message-box__message')).toEqual(shown)
    expect(router.currentRoute.value.path).toBe('/')
    expect(store.fileTable).toEqual([])
    expect(bridge.calls.some(([name]) => name === 'get_page_state')).toBe(shown.length > 0)
  })

  it('says only what happened when the page state cannot be had', async () => {
    const { router } = await reload('?reloaded', { rejection: 'Command get_page_state not found' })
    expect(texts('.el-message-box__message')).toEqual([RELOADED])
    expect(router.currentRoute.value.path).toBe('/')
  })

  // Cleanings that end just after the answer take their markers away; none is missed or left.
  it.each([
    [0, ['1', '1']],
    [1, ['1']],
    [2, []],
  ])('brings back the file list with two cleanings running, %i ending at once: markers %j', async (ends, markers) => {
    const tables = [{ type: '科目余额表', path: '' }]
    const { store, router, asked } = await reload('?reloaded', {
      pageState: { state: STATE, running: 2, tables },
      after: Array(ends).fill('cleaned_chronological'),
    })
    expect(asked).toEqual([['cleaned_chronological', 'page_state']])
    expect(router.currentRoute.value.path).toBe('/option')
    const { selectType, folderPath, fileTable, prevValueMap } = store
    expect({ selectType, folderPath, fileTable, prevValueMap }).toEqual(STATE)
    expect(store.readyed).toEqual(markers)
    const running = markers.length
      ? `\n另有 ${markers.length} 张表在页面停止时仍在清洗，清洗完成后即可生成前端数据。`
      : ''
    expect(texts('.el-message-box__message')).toEqual([
      '页面意外停止，已重新载入，停止前的工作已恢复：\n文件列表（2 个文件）及各文件所选的目标数据表类型；\n' +
        `已清洗的表：科目余额表，无需重新设置对应关系。${running}`,
    ])
  })

  it('shows the file list as it was; its export waits for the cleaning that ran when the page died', async () => {
    const { default: option } = await import('../views/option/index.vue')
    const { registerCleaningListeners } = await import('../views/option/cleaningEvents.js')
    const { cleaningNotices } = await import('../views/option/notices.js')
    const { bridge, router, pinia, store } = await reload('?reloaded', {
      pageState: { state: STATE, running: 1, tables: [{ type: '科目余额表', path: '' }] },
      option,
      listenCleanings: (s) => registerCleaningListeners(s, cleaningNotices),
    })
    bridge.calls.length = 0
    const root = defineComponent({ render: () => h(RouterView) })
    const wrapper = mount(root, { global: { plugins: [pinia, router, ElementPlus] }, attachTo: document.body })
    await flushPromises()
    expect(texts('.file-list .el-table-v2__body .el-select__placeholder')).toEqual(['科目余额表', '序时账'])
    const generate = () => buttonNamed(wrapper, '生成前端数据')
    expect(generate().attributes('disabled')).toBeDefined()
    await generate().trigger('click')
    await flushPromises()
    expect(bridge.calls.map(([name]) => name)).not.toContain('dialog.save')

    bridge.emit('cleaned_chronological', '')
    await flushPromises()
    expect(store.busy).toBe(false)
    expect(generate().attributes('disabled')).toBeUndefined()
    bridge.calls.length = 0
    await generate().trigger('click')
    await flushPromises()
    expect(bridge.calls.map(([name]) => name)).toEqual(['dialog.save'])
  })
})
