import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { fakeBridge } from '../testing/pageHarness.js'
import { useTransferStore } from './transfer.js'
import { keepWorkOnChange, keptNotice, restoreWork } from './keptWork.js'
import { ROWS, STATE } from '../testing/keptWorkFixture.js'

const copy = (value) => JSON.parse(JSON.stringify(value))

describe('the work kept outside the page', () => {
  let store
  let bridge
  const kept = () => bridge.calls.filter(([name]) => name === 'keep_page_state').map(([, args]) => args.state)

  beforeEach(() => {
    setActivePinia(createPinia())
    store = useTransferStore()
    Object.assign(store, copy(STATE))
    bridge = fakeBridge()
    globalThis.__BRIDGE__ = bridge
    keepWorkOnChange(store)
  })
  afterEach(() => delete globalThis.__BRIDGE__)

  // Each case changes the store as a page does and names what is written, one write per change.
  it.each([
    ['a cleaning started', (s) => s.readyed.push('1'), []],
    ['a mapping page opened', (s) => (s.currentFile = { filePath: '/账套/序时.xlsx', sheetName: '凭证', sheetType: '序时账' }), []],
    ['the file list entered (no scan to do)', (s) => (s.needsScan = false), []],
    [
      'a type chosen in a row',
      (s) => {
        s.fileTable[1].sheet_type = '辅助明细账'
        s.prevValueMap['/账套/序时.xlsx'] = '辅助明细账'
      },
      [{ ...STATE, fileTable: [ROWS[0], { ...ROWS[1], sheet_type: '辅助明细账' }], prevValueMap: { ...STATE.prevValueMap, '/账套/序时.xlsx': '辅助明细账' } }],
    ],
    ['a scan answered', (s) => (s.fileTable = [ROWS[0]]), [{ ...STATE, fileTable: [ROWS[0]] }]],
    [
      'the Home page confirmed',
      (s) => {
        s.selectType = '余额以正负反应借贷方向'
        s.folderPath = '/新账套'
        s.needsScan = true
        s.readyed = []
      },
      [null],
    ],
  ])('%s writes %j', async (_, change, written) => {
    change(store)
    await nextTick()
    expect(kept()).toEqual(written)
  })

  it('keeps nothing of a new folder before its scan has answered, then its list with the new choices', async () => {
    Object.assign(store, { selectType: '余额以正负反应借贷方向', folderPath: '/新账套', needsScan: true })
    await nextTick()
    store.needsScan = false // the file list starts its scan
    await nextTick()
    store.fileTable = [{ file_path: '/新账套/a.xlsx', sheet_name: 'S', sheet_type: '' }]
    store.prevValueMap['/新账套/a.xlsx'] = ''
    await nextTick()
    expect(kept()).toEqual([
      null,
      {
        selectType: '余额以正负反应借贷方向',
        folderPath: '/新账套',
        fileTable: [{ file_path: '/新账套/a.xlsx', sheet_name: 'S', sheet_type: '' }],
        prevValueMap: { ...STATE.prevValueMap, '/新账套/a.xlsx': '' },
      },
    ])
  })
})

describe('the kept work put back', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it.each([
    ['a list and two cleanings running', { state: STATE, running: 2 }, true, ['1', '1']],
    ['a list and none running', { state: STATE, running: 0 }, true, []],
    ['a list and no count', { state: STATE }, true, []],
    ['nothing kept', { state: null, running: 1 }, false, []],
    ['an empty list', { state: { ...STATE, fileTable: [] }, running: 0 }, false, []],
    ['no answer', undefined, false, []],
  ])('%s: restored %s, markers %j', (_, kept, restored, readyed) => {
    const store = useTransferStore()
    store.needsScan = true
    expect(restoreWork(store, kept && copy(kept))).toBe(restored)
    expect(store.readyed).toEqual(readyed)
    if (restored) {
      const { selectType, folderPath, fileTable, prevValueMap, needsScan } = store
      expect({ selectType, folderPath, fileTable, prevValueMap }).toEqual(STATE)
      expect(needsScan).toBe(false)
      expect(store.busy).toBe(readyed.length > 0)
    } else {
      expect(store.fileTable).toEqual([])
      expect(store.needsScan).toBe(true)
    }
  })

  it.each([
    [
      'the tables cleaned before',
      [{ type: '科目余额表', path: '' }, { type: '序时账', path: '/账套/序时.xlsx' }],
      0,
      '已清洗的表：科目余额表、序时账（序时.xlsx），无需重新设置对应关系。',
    ],
    ['no table', [], 0, '没有已清洗的表，请重新设置各文件的对应关系。'],
    [
      'a cleaning that still runs',
      [{ type: '科目余额表', path: '' }],
      1,
      '已清洗的表：科目余额表，无需重新设置对应关系。\n另有 1 张表在页面停止时仍在清洗，清洗完成后即可生成前端数据。',
    ],
  ])('the notice names %s', (_, tables, running, tail) => {
    const store = useTransferStore()
    restoreWork(store, copy({ state: STATE, running, tables }))
    expect(keptNotice({ tables }, store)).toBe(
      `页面意外停止，已重新载入，停止前的工作已恢复：\n文件列表（2 个文件）及各文件所选的目标数据表类型；\n${tail}`,
    )
  })
})
