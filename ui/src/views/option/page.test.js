import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { fakeBridge, showPage, texts } from '../../testing/pageHarness.js'
import page from './index.vue'

// Mounting a page with the component library takes seconds on a busy machine.
vi.setConfig({ testTimeout: 30000 })

const COMPLETE = { '/d/a.xlsx': '科目余额表', '/d/b.xlsx': '序时账' }
// The mask leaves after its fade-out, or at most 400 ms.
const maskGone = async () => {
  await new Promise((resolve) => setTimeout(resolve, 450))
  return document.querySelector('.el-loading-mask.is-fullscreen') === null
}
const text = texts
const showFileList = (bridge, storeValues) => showPage(page, '/option', bridge, storeValues)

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
    expect(bridge.calls).toContainEqual(['path.save_outputs', { path: '/out/导入.xlsx' }])
    expect(bridge.calls).toContainEqual(['save_excel_file', { selectType: '余额分借贷两列', filePath: '/out/导入.xlsx', replace: false }])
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

  it.each([
    ['both files there, "替换"', ['导入.xlsx', '导入.xlsm'], '替换', '导入.xlsx 与 导入.xlsm 已存在，导出将替换这两个文件。是否替换？', true],
    ['both files there, "取消"', ['导入.xlsx', '导入.xlsm'], '取消', '导入.xlsx 与 导入.xlsm 已存在，导出将替换这两个文件。是否替换？', null],
    ['the xlsm there, "替换"', ['导入.xlsm'], '替换', '导入.xlsm 已存在，导出将替换它，并生成 导入.xlsx。是否替换？', true],
  ])('outputs already there (%s): asked once, naming both files', async (_, existing, answer, question, replace) => {
    const bridge = fakeBridge({
      'dialog.save': '/out/导入.xlsx',
      'path.save_outputs': { files: ['导入.xlsx', '导入.xlsm'], existing },
      save_excel_file: () => new Promise(() => {}),
    })
    const { wrapper } = await showFileList(bridge, {
      fileTable: [{ file_path: '/d/a.xlsx', sheet_name: 'S', sheet_type: '科目余额表' }],
      prevValueMap: { ...COMPLETE },
      selectType: '余额分借贷两列',
    })
    await wrapper.findAll('button').find((b) => b.text() === '生成前端数据').trigger('click')
    await flushPromises()
    expect(text('.el-message-box__title')).toEqual(['文件已存在'])
    expect(text('.el-message-box__message')).toEqual([question])
    expect(text('.el-message-box__btns button')).toEqual(['取消', '替换'])
    ;[...document.querySelectorAll('.el-message-box__btns button')].find((b) => b.textContent.trim() === answer).click()
    await flushPromises()
    await new Promise((resolve) => setTimeout(resolve, 50))
    await flushPromises()
    const exports = bridge.calls.filter((c) => c[0] === 'save_excel_file')
    if (replace === null) {
      expect(exports).toEqual([])
      expect(document.querySelector('.el-loading-mask.is-fullscreen')).toBeNull()
    } else {
      expect(exports).toEqual([['save_excel_file', { selectType: '余额分借贷两列', filePath: '/out/导入.xlsx', replace }]])
    }
  })

  it('a save dialog that cannot answer shows its message; nothing is exported and the page stays', async () => {
    const message = '/out/\ufffd\ufffd/导入.xlsx：文件夹名无法识别（不是有效的 Unicode 文本），请重命名后重试'
    const bridge = fakeBridge({ 'dialog.save': () => Promise.reject(message) })
    const { router, wrapper } = await showFileList(bridge, {
      fileTable: [{ file_path: '/d/a.xlsx', sheet_name: 'S', sheet_type: '科目余额表' }],
      prevValueMap: { ...COMPLETE },
    })
    await wrapper.findAll('button').find((b) => b.text() === '生成前端数据').trigger('click')
    await flushPromises()
    expect(text('.el-message-box__title')).toEqual(['发生错误！'])
    expect(text('.el-message-box__message')).toEqual([message])
    expect(bridge.calls.map((c) => c[0])).toEqual(['dialog.save'])
    expect(document.querySelector('.el-loading-mask.is-fullscreen')).toBeNull()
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

describe('file list scan and rows', () => {
  afterEach(() => {
    delete globalThis.__BRIDGE__
    document.body.innerHTML = ''
  })

  it('a scan that reads nothing opens its box; dismissing it goes home and empties the stores', async () => {
    const bridge = fakeBridge({ get_file_info: [201, [], '未能读取任何有效的Excel文件：\n无法读取文件夹：/x'] })
    const { router, store } = await showPage(page, '/option', bridge, {
      needsScan: true,
      folderPath: '/x',
      fileTable: [{ file_path: '/x/a.xlsx', sheet_name: 'S', sheet_type: '序时账' }],
    })
    expect(store.needsScan).toBe(false)
    expect(store.fileTable).toEqual([])
    expect(text('.el-message-box__title')).toEqual(['发生错误！'])
    expect(text('.el-message-box__message')).toEqual(['未能读取任何有效的Excel文件：\n无法读取文件夹：/x'])
    document.querySelector('.el-message-box__headerbtn').click() // the close icon
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/home')
    expect(bridge.calls.map((c) => c[0])).toEqual(['get_file_info', 'clear_data'])
  })

  it('a rejected scan empties the list and stays, with the rejection in its toast', async () => {
    const bridge = fakeBridge({ get_file_info: () => Promise.reject('Command get_file_info not allowed by ACL') })
    const { router, store } = await showPage(page, '/option', bridge, { needsScan: true, fileTable: [{}] })
    expect(store.fileTable).toEqual([])
    expect(text('.el-message')).toEqual(['未获取到文件信息，请检查。Command get_file_info not allowed by ACL'])
    expect(router.currentRoute.value.path).toBe('/option')
  })

  it('with no scan to do and no rows it replaces the route by the Home page', async () => {
    const { router } = await showPage(page, '/option', fakeBridge(), {})
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/home')
    // Replaced, not pushed: going back does not return to the empty list.
    router.back()
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/home')
  })

  it('"设置对应关系" opens the mapping page of the row\'s type with the row as current file', async () => {
    const row = { file_path: '/d/明细.xlsx', sheet_name: '明细', sheet_type: '辅助明细账' }
    const { router, store, wrapper } = await showPage(page, '/option', fakeBridge(), { fileTable: [row] })
    await wrapper.findAll('button').find((b) => b.text() === '设置对应关系').trigger('click')
    await flushPromises()
    expect(store.currentFile).toEqual({ filePath: '/d/明细.xlsx', sheetName: '明细', sheetType: '辅助明细账' })
    expect(router.currentRoute.value.path).toBe('/subsidiary')
  })

  it('an export error closes the mask and its box leads home', async () => {
    let finish
    const bridge = fakeBridge({ 'dialog.save': '/o/x.xlsx', save_excel_file: () => new Promise((r) => (finish = r)) })
    const { router, wrapper } = await showPage(page, '/option', bridge, {
      fileTable: [{ file_path: '/d/a.xlsx', sheet_name: 'S', sheet_type: '科目余额表' }],
      prevValueMap: { ...COMPLETE },
    })
    await wrapper.findAll('button').find((b) => b.text() === '生成前端数据').trigger('click')
    await flushPromises()
    bridge.emit('write_error', '打开模板失败：x')
    await flushPromises()
    expect(await maskGone()).toBe(true)
    expect(text('.el-message-box__message')).toEqual(['打开模板失败：x'])
    finish(null)
    document.querySelector('.el-message-box__btns button').click()
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/home')
    expect(bridge.calls.at(-1)).toEqual(['clear_data', {}])
  })
})

describe('file list of many workbooks', () => {
  afterEach(() => {
    delete globalThis.__BRIDGE__
    document.body.innerHTML = ''
  })

  it('draws only the rows in view, each with its cells, select and button, and goes on from a row as before', async () => {
    const fileTable = Array.from({ length: 5000 }, (_, i) => ({
      file_path: `/d/客户${i + 1}.xlsx`,
      sheet_name: `表${i + 1}`,
      sheet_type: i === 1 ? '序时账' : '',
    }))
    const { router, store, wrapper } = await showPage(page, '/option', fakeBridge(), { fileTable })
    const rows = [...document.querySelectorAll('.file-list .el-table-v2__body .el-table-v2__row')]
    expect(rows.length).toBeGreaterThan(0)
    expect(rows.length).toBeLessThan(50)
    const cells = (row) => [...row.querySelectorAll('.el-table-v2__row-cell')].map((c) => c.textContent.trim())
    expect(text('.file-list .el-table-v2__header-cell')).toEqual(['序号', '文件路径及名称', 'Sheet名称', '*目标数据表类型', '*数据设置'])
    expect(cells(rows[0])).toEqual(['1', '/d/客户1.xlsx', '表1', '请选择', '设置对应关系'])
    expect(cells(rows[1])).toEqual(['2', '/d/客户2.xlsx', '表2', '序时账', '设置对应关系'])
    await wrapper.findAll('.file-list button').filter((b) => b.text() === '设置对应关系')[1].trigger('click')
    await flushPromises()
    expect(store.currentFile).toEqual({ filePath: '/d/客户2.xlsx', sheetName: '表2', sheetType: '序时账' })
    expect(router.currentRoute.value.path).toBe('/voucher')
  })
})
