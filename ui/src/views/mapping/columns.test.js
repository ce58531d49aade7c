import { describe, expect, it } from 'vitest'
import {
  appendAccountTypeColumns,
  appendDirectionColumn,
  appendVoucherTypeColumn,
  buildColumns,
  buildTableRows,
  codeKeywords,
  hasDuplicateCodes,
  onTitleChange,
  validateColumns,
} from './columns.js'
import { defaultClearing, defaultDirectionRows, optionList } from './options.js'

const values = (list) => list.map((o) => `${o.value}/${o.label}`).join(' ')

describe('option lists', () => {
  it.each([
    ['科目余额表', '余额分借贷两列', '不适用/其他 科目编号/必选 科目名称/必选 借贷方向/有则选 期初余额借方数/必选 期初余额贷方数/必选 借方发生额/必选 贷方发生额/必选 期末余额借方数/必选 期末余额贷方数/必选'],
    ['科目余额表', '余额以借贷列反应方向', '不适用/其他 科目编号/必选 科目名称/必选 借贷方向/有则选 期初方向/必选 期初余额/必选 借方发生额/必选 贷方发生额/必选 期末方向/有则选 期末余额/必选'],
    ['科目余额表', '余额以正负反应借贷方向', '不适用/其他 科目编号/必选 科目名称/必选 借贷方向/有则选 期初数/必选 借方发生额/必选 贷方发生额/必选 期末数/必选'],
    ['科目余额表', '', '不适用/其他 科目编号/必选 科目名称/必选 借贷方向/有则选 期初数/必选 借方发生额/必选 贷方发生额/必选 期末数/必选'],
    ['科目余额表', 'toString', '不适用/其他 科目编号/必选 科目名称/必选 借贷方向/有则选 期初数/必选 借方发生额/必选 贷方发生额/必选 期末数/必选'],
    ['辅助科目余额表', '余额分借贷两列', '不适用/其他 科目编号/必选 科目名称/必选 核算项目编号/必选 核算项目名称/必选 借贷方向/有则选 期初借方/必选 期初贷方/必选 借方发生额/必选 贷方发生额/必选 期末借方/必选 期末贷方/必选'],
    ['辅助科目余额表', '余额以借贷列反应方向', '不适用/其他 科目编号/必选 科目名称/必选 核算项目编号/必选 核算项目名称/必选 借贷方向/有则选 期初方向/必选 期初数/必选 借方发生额/必选 贷方发生额/必选 期末方向/有则选 期末数/必选'],
    ['辅助科目余额表', '余额以正负反应借贷方向', '不适用/其他 科目编号/必选 科目名称/必选 核算项目编号/必选 核算项目名称/必选 借贷方向/有则选 期初数/必选 借方发生额/必选 贷方发生额/必选 期末数/必选'],
    ['序时账', '余额分借贷两列', '不适用/其他 记账时间/有则选 会计年/有则选 会计月/有则选 会计日/其他 凭证种类/有则选 凭证编号/必选 编号/有则选 业务说明/必选 科目编号/必选 科目名称/必选 借方发生额/必选 贷方发生额/必选'],
    ['辅助明细账', '余额以正负反应借贷方向', '不适用/其他 记账时间/有则选 会计年/有则选 会计月/有则选 会计日/其他 凭证种类/有则选 凭证编号/必选 编号/有则选 业务说明/必选 科目编号/必选 科目名称/有则选 核算项目ID/必选 核算项目名称/必选 借方发生额/必选 贷方发生额/必选'],
  ])('%s under "%s"', (type, layout, expected) => {
    expect(values(optionList(type, layout))).toBe(expected)
  })

  it('the direction table starts 1 借, 2-4 贷, 5 借, 6 贷, 7 借, 8 贷, 9 借', () => {
    expect(defaultDirectionRows().map((r) => r.first_num + r.borrowing).join('')).toBe('1借2贷3贷4贷5借6贷7借8贷9借')
  })
})

describe('building from the grid', () => {
  it('makes one descriptor per cell of row 0, none for an empty grid', () => {
    expect(buildColumns([])).toEqual([])
    expect(buildColumns([['科目', null, 3], [1, 2, 3]])).toEqual([
      { dataKey: 0, title: '科目', label: '', width: 160, background: '#efefef', padding: 0, repeat: false },
      { dataKey: 1, title: null, label: '', width: 160, background: '#efefef', padding: 0, repeat: false },
      { dataKey: 2, title: 3, label: '', width: 160, background: '#efefef', padding: 0, repeat: false },
    ])
  })

  it('table rows carry their index and cells, and leave the grid as it was', () => {
    const grid = [['a', 'b'], [1, null]]
    const rows = buildTableRows(grid)
    expect(rows.length).toBe(2)
    expect(rows[1]).toEqual({ id: 1, 0: 1, 1: null })
    expect(rows[0]).toEqual({ id: 0, 0: 'a', 1: 'b' })
    expect(rows[2]).toBeUndefined()
    expect(Array.isArray(rows)).toBe(true)
    expect(grid).toEqual([['a', 'b'], [1, null]])
  })
})

const options = optionList('科目余额表', '余额分借贷两列')
const cols = (...titles) => titles.map((title, dataKey) => ({ dataKey, title, label: '', repeat: false }))

describe('onTitleChange', () => {
  it('moves a picked title to its column and resets the one that held it', () => {
    const columns = cols('科目编号', '科目', '不适用')
    columns[0].label = '必选'
    columns[2].label = '其他'
    columns[1].title = '科目编号'
    columns[1].repeat = true
    onTitleChange(columns, options, '科目编号', columns[1])
    expect(columns.map((c) => [c.title, c.label, c.repeat])).toEqual([
      ['不适用', '其他', false],
      ['科目编号', '必选', false],
      ['不适用', '其他', false],
    ])
  })

  it('picking 不适用 leaves the other 不适用 columns; clearing changes only its own column', () => {
    const columns = cols('不适用', '不适用', '科目名称')
    columns[1].repeat = true
    onTitleChange(columns, options, '不适用', columns[0])
    expect(columns.map((c) => c.title)).toEqual(['不适用', '不适用', '科目名称'])
    expect(columns[1].repeat).toBe(false)
    columns[2].title = undefined
    onTitleChange(columns, options, undefined, columns[2])
    expect(columns[2]).toMatchObject({ title: undefined, label: undefined, repeat: false })
    expect(columns[0].title).toBe('不适用')
  })
})

const complete = ['科目编号', '科目名称', '期初余额借方数', '期初余额贷方数', '借方发生额', '贷方发生额', '期末余额借方数', '期末余额贷方数']
const journal = optionList('序时账', '')
const journalComplete = ['凭证编号', '业务说明', '科目编号', '科目名称', '借方发生额', '贷方发生额']

describe('validateColumns', () => {
  it.each([
    ['a complete mapping with several 不适用', options, [...complete, '不适用', '不适用'], [], []],
    ['an empty title, with a repeat too', options, [...complete, '', '科目编号'], ['请将表格表头选择完整，不能为空'], []],
    ['a cleared title', options, [...complete, undefined], ['请将表格表头选择完整，不能为空'], []],
    ['every column 不适用', options, ['不适用', '不适用'],
      ['表头必须包含：科目编号、科目名称、期初余额借方数、期初余额贷方数、借方发生额、贷方发生额、期末余额借方数、期末余额贷方数'], []],
    ['no columns (sheet not arrived)', options, [],
      ['表头必须包含：科目编号、科目名称、期初余额借方数、期初余额贷方数、借方发生额、贷方发生额、期末余额借方数、期末余额贷方数'], []],
    ['two 会计日 on a journal page', journal, [...journalComplete, '会计日', '会计日'],
      ['存在除‘不适用’之外的多个相同表头, 请重新选择'], [6, 7]],
    ['three raw header texts', options, [...complete, '科目', 2023, '余额'],
      ['表头存在非选择内容！', '表头存在非选择内容！', '表头存在非选择内容！'], [8, 9, 10]],
    ['a title of another layout', options, [...complete, '期初方向'], ['表头存在非选择内容！'], [8]],
  ])('%s', (_name, list, titles, messages, marked) => {
    const columns = cols(...titles)
    expect(validateColumns(columns, list)).toEqual(messages)
    expect(columns.flatMap((c, i) => (c.repeat ? [i] : []))).toEqual(marked)
  })

  it('a column changed after check c loses its mark; the other keeps it and the next check passes', () => {
    const columns = cols(...complete, '借贷方向', '借贷方向')
    expect(validateColumns(columns, options)).toEqual(['存在除‘不适用’之外的多个相同表头, 请重新选择'])
    columns[9].title = '不适用'
    onTitleChange(columns, options, '不适用', columns[9])
    expect([columns[8].repeat, columns[9].repeat]).toEqual([true, false])
    expect(validateColumns(columns, options)).toEqual([])
  })
})

describe('duplicate codes', () => {
  const clearing = (over) => ({ ...defaultClearing(), ...over })
  it.each([
    ['no repeats', [['科目编号'], ['1001'], ['1002']], {}, false],
    ['a repeated code', [['科目编号'], ['1001'], ['1001']], {}, true],
    ['number 1001 and text 1001 differ', [['科目编号'], [1001], ['1001']], {}, false],
    ['two rows without a code', [['科目编号'], [null], [null], ['1001']], {}, true],
    ['合计 twice, exempt by keywords on 科目编号', [['科目编号'], ['合计'], ['合计']], { column_name: '科目编号', keywords: '小计#合计' }, false],
    ['合计 twice, keywords on another column', [['科目编号'], ['合计'], ['合计']], { column_name: '科目名称', keywords: '小计#合计' }, true],
    ['a trailing # exempts every code', [['科目编号'], ['1001'], ['1001']], { column_name: '科目编号', keywords: '小计#' }, false],
    ['a trailing # does not exempt empty codes', [['科目编号'], [null], [null]], { column_name: '科目编号', keywords: '小计#' }, true],
    ['keyword 100 exempts the number 1001', [['科目编号'], [1001], [1001]], { column_name: '科目编号', keywords: '100' }, false],
    ['repeats outside the kept range', [['科目编号'], ['1001'], ['1002'], ['1001']], { before_num: 2 }, false],
    ['an emptied field counts as 0', [['科目编号'], ['1001'], ['1001']], { before_num: null, after_num: undefined }, true],
    ['before + after cover every row', [['科目编号'], ['1001'], ['1001']], { before_num: 2, after_num: 2 }, false],
    ['after_num above the row count', [['科目编号'], ['1001'], ['1001']], { after_num: 9 }, false],
  ])('%s', (_name, grid, over, expected) => {
    const c = clearing(over)
    expect(hasDuplicateCodes(grid, 0, c, codeKeywords(c))).toBe(expected)
  })

  it.each([
    ['科目编号', '小计#合计', ['小计', '合计']],
    ['科目编号', '小计#', ['小计', '']],
    ['科目编号', '', []],
    ['科目名称', '小计', []],
  ])('codeKeywords for %s and "%s"', (column_name, keywords, expected) => {
    expect(codeKeywords({ column_name, keywords })).toEqual(expected)
  })
})

describe('derived columns', () => {
  const descriptor = (dataKey, title, label) => ({ dataKey, title, label, width: 160, background: '#efefef', padding: 0 })

  it('the custom direction column follows the first digit of the code, every row included', () => {
    const rows = [['科目编号', 'x'], ['6001', 1], [1001, 2], ['0101', 3], ['A01', 4], [null, 5], [true, 6]]
    const columns = cols('科目编号', '科目名称')
    appendDirectionColumn(rows, columns, 0, defaultDirectionRows())
    expect(rows.map((r) => r[2])).toEqual(['', '贷', '借', '', '', '', ''])
    expect(columns[2]).toEqual(descriptor(3, '借贷方向', '必选'))
  })

  it('the direction table as edited decides', () => {
    const table = defaultDirectionRows()
    table[0].borrowing = '贷'
    const rows = [['1001']]
    appendDirectionColumn(rows, [], 0, table)
    expect(rows[0][1]).toBe('贷')
  })

  it('account-type columns: code then name in every row, dataKey counts the descriptors before', () => {
    const rows = [['a'], ['b']]
    const columns = cols('x')
    appendAccountTypeColumns(rows, columns, { account_num: '2000', account_name: '部门' })
    expect(rows).toEqual([['a', '2000', '部门'], ['b', '2000', '部门']])
    expect(columns.slice(1)).toEqual([descriptor(2, '核算项目类型编号', '必选'), descriptor(3, '核算项目类型名称', '必选')])
  })

  it.each([
    ['no 凭证种类 column', ['凭证编号'], true],
    ['a title containing 凭证种类', ['凭证种类'], false],
  ])('voucher-type column with %s', (_name, titles, appended) => {
    const rows = [[1], [2]]
    const columns = cols(...titles)
    appendVoucherTypeColumn(rows, columns)
    expect(rows).toEqual(appended ? [[1, '记账凭证'], [2, '记账凭证']] : [[1], [2]])
    expect(columns.length).toBe(appended ? 2 : 1)
    if (appended) expect(columns[1]).toEqual(descriptor(2, '凭证种类', '有则选'))
  })
})
