import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { applyProposal, buildSignature, restoreSavedMapping, saveMapping } from './savedMapping.js'
import { buttonNamed, fakeBridge, showPage } from '../../testing/pageHarness.js'
import voucherPage from './voucher.vue'

// The window's bridge as the pages reach it; each test says what the backend answers.
let calls
let answer
beforeEach(() => {
  calls = []
  answer = () => Promise.resolve(null)
  globalThis.__BRIDGE__ = {
    invoke: (command, args) => {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) })
      return answer(command, args)
    },
  }
})
afterEach(() => {
  delete globalThis.__BRIDGE__
  document.body.innerHTML = ''
})

const toasts = () => [...document.querySelectorAll('.el-message')].map((e) => e.textContent.trim())

const DEFAULT_DIRECTIONS = ['借', '贷', '贷', '贷', '借', '贷', '借', '贷', '借']
function page(sheetType, titles) {
  const balance = sheetType === '科目余额表' || sheetType === '辅助科目余额表'
  const state = {
    columns: titles.map((title, k) => ({ dataKey: k, title, label: '', width: 160, background: '#efefef', padding: 0, repeat: false })),
    clearing: { year: 2022, account_num: '1000', account_name: '客商辅助', before_num: 0, after_num: 0, column_name: '', keywords: '' },
    directionRows: balance ? DEFAULT_DIRECTIONS.map((borrowing, i) => ({ first_num: String(i + 1), borrowing })) : undefined,
    checkbox: false,
  }
  state.setCheckbox = balance ? (v) => (state.checkbox = v) : undefined
  return state
}

describe('signature', () => {
  it.each([
    ['texts', [['科目编号', '科目名称']], '科目编号|科目名称'],
    ['an empty cell leaves two separators', [['a', null, 'b']], 'a||b'],
    ['numbers in shortest round-trip form', [[1001, 0.1, 2.50, 1e21, -0]], '1001|0.1|2.5|1000000000000000000000|0'],
    ['truth values', [[true, false]], 'true|false'],
    ['a | inside a cell is kept', [['a|b', 'c']], 'a|b|c'],
    ['only row 0 counts', [['x'], ['y']], 'x'],
    ['an empty grid', [], ''],
    ['a row of one empty cell', [[null]], ''],
  ])('%s', (_, grid, signature) => {
    expect(buildSignature(grid)).toBe(signature)
  })
})

describe('restore', () => {
  const stored = (over = {}) => ({
    columns: [
      { dataKey: 0, title: '科目编号', label: '必选', width: 1, repeat: true },
      { dataKey: 1, title: '科目名称', label: '必选' },
    ],
    clearing: { year: 2019, account_num: '2000', account_name: '部门', before_num: 3, after_num: 7, column_name: '科目名称', keywords: '合计' },
    borrowing: ['贷', '借', '借', '借', '贷', '借', '贷', '借', '贷'].map((b, i) => ({ first_num: String(i + 1), borrowing: b })),
    checkbox: true,
    ...over,
  })

  async function restore(sheetType, titles, saved) {
    answer = () => Promise.resolve([200, saved])
    const state = page(sheetType, titles)
    const proposal = await restoreSavedMapping('a|b|c', sheetType, titles.length)
    applyProposal(proposal, state)
    return state
  }

  it('asks under the signature and the page type', async () => {
    answer = () => Promise.resolve([201, null])
    expect(await restoreSavedMapping('科目编号||x', '辅助明细账', 3)).toBeNull()
    expect(calls).toEqual([{ command: 'get_config', args: { signature: '科目编号||x', sheetType: '辅助明细账' } }])
  })

  it.each([
    ['nothing saved', () => Promise.resolve([201, null])],
    ['200 without a mapping', () => Promise.resolve([200, null])],
    ['a refused call', () => Promise.reject('Command get_config not allowed by ACL')],
    ['an unexpected answer', () => Promise.resolve(null)],
  ])('%s counts as not found', async (_, reply) => {
    answer = reply
    expect(await restoreSavedMapping('', '科目余额表', 0)).toBeNull()
    expect(toasts()).toEqual([])
  })

  it.each([
    // page, clearing taken back, directions and checkbox taken back
    ['科目余额表', { before_num: 3, after_num: 7, column_name: '科目名称', keywords: '合计' }, true],
    ['辅助科目余额表', { account_num: '2000', account_name: '部门', before_num: 3, after_num: 7, column_name: '科目名称', keywords: '合计' }, true],
    ['序时账', { year: 2019, before_num: 3, after_num: 7, column_name: '科目名称', keywords: '合计' }, false],
    ['辅助明细账', { year: 2019, before_num: 3, after_num: 7, column_name: '科目名称', keywords: '合计' }, false],
  ])('%s takes back its own fields', async (type, taken, balance) => {
    const state = await restore(type, ['x', 'y', 'z'], stored())
    expect(state.columns.map((c) => [c.title, c.label])).toEqual([['科目编号', '必选'], ['科目名称', '必选'], ['z', '']])
    // Only title and label come back; the built keys stay.
    expect(state.columns[0]).toMatchObject({ dataKey: 0, width: 160, repeat: false })
    const fresh = page(type, []).clearing
    expect(state.clearing).toEqual({ ...fresh, ...taken })
    if (balance) {
      expect(state.directionRows.map((r) => r.borrowing)).toEqual(['贷', '借', '借', '借', '贷', '借', '贷', '借', '贷'])
      expect(state.directionRows.map((r) => r.first_num)).toEqual(['1', '2', '3', '4', '5', '6', '7', '8', '9'])
      expect(state.checkbox).toBe(true)
    }
  })

  it('a stored list longer than the page, an absent number, missing fields', async () => {
    const saved = stored({
      columns: [{ title: 'A' }, { label: '其他' }, null, { title: 'D', label: '必选' }],
      clearing: { before_num: null, keywords: '小计' },
      borrowing: [{ first_num: '1' }, { first_num: '2', borrowing: '借' }],
    })
    delete saved.checkbox
    const state = await restore('科目余额表', ['x', 'y', 'z'], saved)
    expect(state.columns.map((c) => [c.title, c.label])).toEqual([['A', ''], ['y', '其他'], ['z', '']])
    expect(state.clearing).toMatchObject({ before_num: null, after_num: 0, keywords: '小计', column_name: '' })
    expect(state.directionRows.map((r) => r.borrowing)).toEqual(['借', '借', '贷', '贷', '借', '贷', '借', '贷', '借'])
    expect(state.checkbox).toBe(false)
  })

  it('a mapping without columns, clearing or borrowing changes nothing else', async () => {
    const state = await restore('辅助科目余额表', ['x'], { checkbox: true })
    expect(state.columns[0].title).toBe('x')
    expect(state.clearing).toEqual(page('辅助科目余额表', []).clearing)
    expect(state.directionRows.map((r) => r.borrowing)).toEqual(DEFAULT_DIRECTIONS)
    expect(state.checkbox).toBe(true)
  })
})

describe('save', () => {
  it('balance page: descriptors with every key, clearing, nine rows, checkbox; the toast once stored', async () => {
    let release
    answer = () => new Promise((resolve) => (release = resolve))
    const state = page('科目余额表', ['科目编号', 'b'])
    state.columns[1].repeat = true
    state.directionRows[0].borrowing = '贷'
    state.checkbox = true
    state.clearing.year = NaN
    const saved = saveMapping({ signature: 'a||b', sheetType: '科目余额表', ...state })
    await new Promise((r) => setTimeout(r, 0))
    expect(toasts()).toEqual([]) // not before the backend has answered
    expect(calls).toEqual([
      {
        command: 'save_config',
        args: {
          signature: 'a||b',
          sheetType: '科目余额表',
          columns: state.columns.map((c) => ({ ...c })),
          clearing: { ...state.clearing, year: null },
          borrowing: ['贷', '贷', '贷', '贷', '借', '贷', '借', '贷', '借'].map((b, i) => ({ first_num: String(i + 1), borrowing: b })),
          checkbox: true,
        },
      },
    ])
    release(null)
    await saved
    await vi.waitFor(() => expect(toasts()).toEqual(['保存配置成功！']))
  })

  it.each(['序时账', '辅助明细账'])('%s stores the two fixed rows and false', async (type) => {
    saveMapping({ signature: 's', sheetType: type, columns: page(type, ['x']).columns, clearing: page(type, []).clearing })
    expect(calls[0].args.borrowing).toEqual([{ first_num: '1', borrowing: '借' }, { first_num: '2', borrowing: '贷' }])
    expect(calls[0].args.checkbox).toBe(false)
  })

  it('before the sheet arrived: empty signature, no columns', async () => {
    saveMapping({ signature: '', sheetType: '辅助科目余额表', ...page('辅助科目余额表', []) })
    expect(calls[0].args).toMatchObject({ signature: '', columns: [] })
  })

  it.each([
    ['the backend could not store it', () => Promise.resolve([202, '保存配置失败：没有访问权限']), '保存配置失败：没有访问权限'],
    ['202 without a message', () => Promise.resolve([202]), '保存配置失败'],
    ['the call was refused', () => Promise.reject('invalid args `clearing` for command `save_config`: x'),
      '保存配置失败：invalid args `clearing` for command `save_config`: x'],
    ['refused without a text', () => Promise.reject(undefined), '保存配置失败'],
  ])('%s: the failure, and no success toast', async (_, backend, shown) => {
    answer = backend
    await saveMapping({ signature: 's', sheetType: '序时账', columns: [], clearing: page('序时账', []).clearing })
    await vi.waitFor(() => expect(toasts()).toEqual([shown]))
    await new Promise((r) => setTimeout(r, 50))
    expect(toasts()).toEqual([shown])
  })

  it('save then restore round-trips through the stored form', async () => {
    const settings = {}
    answer = (command, args) => {
      const key = `${args.sheetType}|${args.signature}`
      if (command === 'save_config') {
        settings[key] = JSON.parse(JSON.stringify({ columns: args.columns, clearing: args.clearing, borrowing: args.borrowing, checkbox: args.checkbox }))
        return Promise.resolve(null)
      }
      return Promise.resolve(key in settings ? [200, settings[key]] : [201, null])
    }
    const grid = [['科目编码', null, 3]]
    const saved = page('序时账', ['科目编码', null, 3])
    saved.columns[0].title = '科目编号'
    saved.columns[0].label = '必选'
    saved.clearing.year = 2024
    saveMapping({ signature: buildSignature(grid), sheetType: '序时账', ...saved })

    const other = await restoreSavedMapping(buildSignature(grid), '科目余额表', 3)
    expect(other).toBeNull()
    const state = page('序时账', ['科目编码', null, 3])
    applyProposal(await restoreSavedMapping(buildSignature(grid), '序时账', 3), state)
    expect(state.columns[0]).toMatchObject({ title: '科目编号', label: '必选' })
    expect(state.clearing.year).toBe(2024)
  })
})

describe('the button 保存为默认设置 on the page', () => {
  it.each([
    ['stored', null, '保存配置成功！'],
    ['not stored', [202, '保存配置失败：同名的文件夹已存在'], '保存配置失败：同名的文件夹已存在'],
  ])('%s: only its toast', async (_, saved, shown) => {
    const bridge = fakeBridge({ save_config: () => Promise.resolve(saved) })
    const { wrapper } = await showPage(voucherPage, '/voucher', bridge, {
      currentFile: { filePath: '/d/凭证.xlsx', sheetName: '凭证', sheetType: '序时账' },
      selectType: '余额分借贷两列',
    })
    await buttonNamed(wrapper, '保存为默认设置').trigger('click')
    await flushPromises()
    expect(bridge.calls.filter(([name]) => name === 'save_config')).toHaveLength(1)
    await vi.waitFor(() => expect(toasts()).toEqual([shown]))
    await new Promise((r) => setTimeout(r, 50))
    expect(toasts()).toEqual([shown])
    wrapper.unmount()
  }, 30000)
})
