import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { defineComponent, h, shallowRef } from 'vue'
import { fakeBridge, showPage, texts } from '../../testing/pageHarness.js'
import { findHeaderRow, gridSource } from './detect.js'
import balance from './balance.vue'
import voucher from './voucher.vue'

// Mounting a page with the component library takes seconds on a busy machine.
vi.setConfig({ testTimeout: 30000 })

const STALE = '表格数据已不在内存中，请返回文件列表重新打开该文件'
const PAGES = {
  科目余额表: { page: balance, path: '/balance', event: 'balance_data' },
  序时账: { page: voucher, path: '/voucher', event: 'voucher_data' },
}

function openPage(sheetType, bridge) {
  const { page, path } = PAGES[sheetType]
  const currentFile = { filePath: '/d/表.xlsx', sheetName: 'Sheet1', sheetType }
  return showPage(page, path, bridge, { currentFile, selectType: '余额以正负反应借贷方向' })
}

// The data event of a held sheet of these rows: its first and last 1000 rows.
function dataEvent(grid, sheet) {
  const head = grid.slice(0, 1000)
  const tailStart = Math.max(head.length, grid.length - 1000)
  return { sheet, rowCount: grid.length, head, tailStart, tail: grid.slice(tailStart) }
}

// The backend's answers on sheet `sheet` holding `grid`, by the rules it shares with the page.
function backendOf(grid, sheet) {
  const held = (args, answer) => (args.sheet === sheet ? Promise.resolve(answer()) : Promise.reject(STALE))
  return {
    get_config: [200, null],
    find_header_row: (args) => held(args, () => findHeaderRow(grid, args.words, args.from)),
    find_code_rows: (args) => held(args, () => gridSource(grid).codeRows(args.column, args.from)),
    read_sheet_rows: (args) => held(args, () => grid.slice(args.from, args.from + args.count)),
  }
}

const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await flushPromises()
    await new Promise((resolve) => requestAnimationFrame(resolve))
  }
}
const titles = () => texts('.el-table-v2__header-cell .el-select__selected-item:not(.el-select__input-wrapper) span')
const field = (label) =>
  [...document.querySelectorAll('.el-form-item')].find((e) => e.querySelector('label')?.textContent === label).querySelector('input').value
const toasts = () => [...document.querySelectorAll('.el-message')].map((e) => [e.className.match(/el-message--(\w+)/)?.[1], e.textContent.trim()])
const boxes = () => [...document.querySelectorAll('.el-message-box')].map((b) => [
  b.querySelector('.el-message-box__title')?.textContent.trim(),
  b.querySelector('.el-message-box__message')?.textContent.trim(),
])
const loading = () => {
  const mask = document.querySelector('.mapping-table .el-loading-mask')
  return mask !== null && mask.style.display !== 'none'
}

const BALANCE_HEADER = ['科目编号', '科目名称', '借贷方向', '期初余额', '借方发生额', '贷方发生额', '期末余额']
const codeRow = (i) => [String(1001 + i), '科目', '借', 1, 1, 1, 1]
const NOTE = ['注：本表金额单位为元', null, null, null, null, null, null]

describe('mapping page detection over the held sheet', () => {
  beforeEach(() => {
    document.body.innerHTML = ''
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    vi.restoreAllMocks()
    delete globalThis.__BRIDGE__
    document.body.innerHTML = ''
  })

  it('proposes the rows to skip from every row of the sheet, not only those the page has', async () => {
    const grid = [BALANCE_HEADER, ...Array.from({ length: 1500 }, (_, i) => codeRow(i)), ...Array.from({ length: 1500 }, () => NOTE)]
    const bridge = fakeBridge(backendOf(grid, 3))
    await openPage('科目余额表', bridge)
    bridge.emit('balance_data', dataEvent(grid, 3))
    await settle()
    expect(loading()).toBe(false)
    expect(titles()).toEqual(['科目编号', '科目名称', '借贷方向', '期初数', '借方发生额', '贷方发生额', '期末数'])
    expect([field('剔除前多少行'), field('剔除后多少行')]).toEqual(['1', '1500'])
    expect(toasts()).toEqual([])
  })

  it('a sheet that replaced another while its detection ran is the one shown', async () => {
    const late = [...Array.from({ length: 2500 }, () => NOTE), BALANCE_HEADER, ...Array.from({ length: 2000 }, (_, i) => codeRow(i))]
    const small = [['说明', null, null], ['科目编号', '科目名称', '期末余额'], ['1001', '现金', 1], ['合计', null, 1], [null, null, 1]]
    let answerLate
    const backend = backendOf(late, 1)
    const bridge = fakeBridge({ ...backend, find_header_row: (args) => new Promise((resolve) => (answerLate = () => resolve(backend.find_header_row(args)))) })
    await openPage('科目余额表', bridge)
    bridge.emit('balance_data', dataEvent(late, 1))
    await settle()
    expect(loading()).toBe(true)
    bridge.emit('balance_data', dataEvent(small, 2))
    await settle()
    answerLate()
    await settle()
    expect(titles()).toEqual(['科目编号', '科目名称', '期末数'])
    expect([field('剔除前多少行'), field('剔除后多少行')]).toEqual(['2', '2'])
    expect(toasts()).toEqual([])
    expect(loading()).toBe(false)
  })

  it.each([
    ['科目余额表', 'error', '自动设置表头失败，请确认样式是否正确后，根据具体情况选择对应内容'],
    ['序时账', 'info', '自动设置表头失败，请根据具体情况选择对应内容'],
  ])('a detection that fails shows the %s page its detection toast; the table is shown as read', async (sheetType, type, text) => {
    // The header lies below the rows the page has; the backend cannot answer.
    const header = ['科目编号', '凭证号', '借方', '贷方']
    const grid = [...Array.from({ length: 2500 }, () => ['说明', null, null, null]), header, ['1001', 1, 1, 0]]
    const bridge = fakeBridge({ get_config: [200, null], find_header_row: () => Promise.reject('命令执行时发生内部异常，请重试') })
    await openPage(sheetType, bridge)
    bridge.emit(PAGES[sheetType].event, dataEvent(grid, 8))
    await settle()
    expect(loading()).toBe(false)
    expect(toasts()).toEqual([[type, text]])
    expect(titles()).toEqual(['说明', '请选择', '请选择', '请选择'])
    expect([field('剔除前多少行'), field('剔除后多少行')]).toEqual(['0', '0'])
  })

  it('rows the backend no longer holds show the read-failure box with its text', async () => {
    const grid = [BALANCE_HEADER, codeRow(0), codeRow(1), ...Array.from({ length: 99_000 }, (_, i) => codeRow(i + 2))]
    const event = { ...dataEvent(grid, 3), head: grid.slice(0, 3) }
    const refusals = []
    const bridge = fakeBridge({ get_config: [200, null], read_sheet_rows: () => new Promise((_, reject) => refusals.push(reject)) })
    await openPage('科目余额表', bridge)
    bridge.emit('balance_data', event)
    await settle()
    expect(loading()).toBe(false)
    expect(boxes()).toEqual([])
    for (const reject of refusals) reject(STALE)
    await settle()
    expect(boxes()).toEqual([['警告', STALE]])
  })
})

describe('mapping page read', () => {
  afterEach(() => {
    delete globalThis.__BRIDGE__
    document.body.innerHTML = ''
  })

  it('is asked at setup with its listeners; a page replaced before its sheet came voids its read before the next page asks', async () => {
    const shown = shallowRef(voucher)
    const view = defineComponent({ render: () => h(shown.value, { key: shown.value === voucher ? 'v' : 'b' }) })
    const bridge = fakeBridge({ get_config: [200, null] })
    await showPage(view, '/voucher', bridge, {
      currentFile: { filePath: '/d/表.xlsx', sheetName: 'Sheet1', sheetType: '序时账' },
      selectType: '余额以正负反应借贷方向',
    })
    expect(bridge.registered.map((r) => r.event).sort()).toEqual(['read_excel_error', 'voucher_data'])
    // The next page is set up before the page it replaces has run its unmounted hooks.
    shown.value = balance
    await flushPromises()
    expect(bridge.calls.filter(([name]) => name !== 'get_config')).toEqual([
      ['read_excel_file', { path: '/d/表.xlsx', sheet: 'Sheet1', sheetType: '序时账' }],
      ['release_sheet', { sheet: 0 }],
      ['read_excel_file', { path: '/d/表.xlsx', sheet: 'Sheet1', sheetType: '序时账' }],
    ])
    expect(bridge.registered.map((r) => r.event).sort()).toEqual(['balance_data', 'read_excel_error'])
  })
})
