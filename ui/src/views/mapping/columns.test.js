import { describe, expect, it } from 'vitest'
import { buildColumns, buildTableRows, onTitleChange, validateColumns } from './columns.js'
import { defaultDirectionRows, optionList } from './options.js'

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

  it('table rows are made when read and carry only their index', () => {
    const rows = buildTableRows(3)
    expect(rows.length).toBe(3)
    expect(rows[1]).toEqual({ id: 1 })
    expect(rows[3]).toBeUndefined()
    expect(Array.isArray(rows)).toBe(true)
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
