import { describe, expect, it } from 'vitest'
import { cellText, completeDateColumns, copyRows, monthOf } from './dates.js'

const descriptor = (title, k) => ({ dataKey: k, title, label: '有则选', width: 160, background: '#efefef', padding: 0, repeat: false })
const appended = (title, dataKey) => ({ dataKey, title, label: '有则选', width: 160, background: '#efefef', padding: 0, repeat: false })
const clearingOf = (over = {}) => ({ year: 2022, before_num: 1, after_num: 0, ...over })

// Runs the step on copies, as the submission does, and answers what it produced.
function complete(titles, rows, sheetType = '序时账', clearing = clearingOf()) {
  const columns = titles.map(descriptor)
  const out = rows.map((r) => r.slice())
  const result = completeDateColumns(out, columns, clearing, sheetType)
  return { result, rows: out, columns, added: columns.slice(titles.length).map((c) => c.title) }
}
const tail = (rows, n) => rows.map((r) => r.slice(-n))

describe('posting date mapped, month derived', () => {
  it.each([
    ['2022-03-15', '03'],
    ['2022/03/15', '03'],
    ['20220315', '03'],
    ['凭证日期 2022-11-02 补录', '11'],
    ['2022-3-15', null],
    ['2022.03.15', null],
    ['03-15', null],
  ])('%s gives the month %s', (date, month) => {
    const { result, rows, added } = complete(['记账时间', '会计年', '凭证编号'], [['记账时间', '会计年', '凭证编号'], [date, 2022, 1]])
    expect(result).toEqual({ ok: true })
    expect(added).toEqual(['会计月'])
    expect(tail(rows, 1)).toEqual([[null], [month]])
  })

  it('rows outside the kept range get no month, whatever they hold', () => {
    const grid = [['日期', 1], ['2022-01-05', 1], ['2022-02-05', 2], ['2022-03-05', 3]]
    const { rows } = complete(['记账时间', '凭证编号'], grid, '序时账', clearingOf({ before_num: 1, after_num: 1 }))
    // Year first, then month.
    expect(tail(rows, 2)).toEqual([['2022', null], ['2022', '01'], ['2022', '02'], ['2022', null]])
  })

  it('a kept header row gets null; empty counts are 0', () => {
    const grid = [['记账时间', '凭证号'], ['2022-01-05', 1]]
    const { rows } = complete(['记账时间', '凭证编号'], grid, '辅助明细账', clearingOf({ before_num: null, after_num: null }))
    expect(tail(rows, 2)).toEqual([['2022', null], ['2022', '01']])
  })

  it('with all three mapped nothing changes, empty cells included', () => {
    const grid = [['h', 'h', 'h', 'h'], ['2022-01-05', 2022, 1, 1], [null, null, null, null]]
    const { result, rows, columns } = complete(['记账时间', '会计年', '会计月', '凭证编号'], grid)
    expect(result).toEqual({ ok: true })
    expect(rows).toEqual(grid)
    expect(columns).toHaveLength(4)
  })

  it('appended descriptors count one more than the list before them', () => {
    const { columns } = complete(['记账时间', '凭证编号', '不适用'], [['a', 'b', 'c']], '序时账', clearingOf({ before_num: 1 }))
    expect(columns.slice(3)).toEqual([appended('会计年', 4), appended('会计月', 5)])
  })

  it('the 会计日 column plays no part', () => {
    const { rows, added } = complete(['记账时间', '会计年', '会计日', '凭证编号'], [['h', 'h', 'h', 'h'], ['2022-04-09', 2022, 30, 1]])
    expect(added).toEqual(['会计月'])
    expect(tail(rows, 1)).toEqual([[null], ['04']])
  })
})

describe('carry-down', () => {
  const grid = () => [
    [null, null, '序时账'],
    ['日期', '凭证号', '摘要'],
    ['2022-01-05', 1, 'a'],
    [null, null, 'b'],
    ['', 0, 'c'],
    ['2022-02-07', 2, 'd'],
    [false, null, 'e'],
  ]

  it('序时账: later lines of a voucher take its date and number', () => {
    const { rows } = complete(['记账时间', '凭证编号', '业务说明'], grid(), '序时账', clearingOf({ before_num: 2 }))
    expect(rows.map((r) => [r[0], r[1], r.at(-1)])).toEqual([
      // Above the first filled date: 0 after the year walk, then the last date of the grid.
      ['2022-02-07', 2, null],
      ['日期', '凭证号', null],
      ['2022-01-05', 1, '01'],
      ['2022-01-05', 1, '01'],
      ['2022-01-05', 1, '01'],
      ['2022-02-07', 2, '02'],
      ['2022-02-07', 2, '02'],
    ])
  })

  it('序时账 with one walk: rows above the first filled number get 0', () => {
    const { rows } = complete(['记账时间', '凭证编号', '会计年'], grid(), '序时账', clearingOf({ before_num: 2 }))
    expect(rows.slice(0, 4).map((r) => [r[0], r[1]])).toEqual([
      [0, 0],
      ['日期', '凭证号'],
      ['2022-01-05', 1],
      ['2022-01-05', 1],
    ])
  })

  it('辅助明细账 leaves empty cells and cannot read a month from them', () => {
    const { result, rows } = complete(['记账时间', '凭证编号', '会计年'], grid(), '辅助明细账', clearingOf({ before_num: 2 }))
    expect(result).toEqual({ ok: false, message: '记账时间格式错误，必须为‘yyyy-mm-dd’或‘mm-dd’格式' })
    expect(rows[3].slice(0, 3)).toEqual([null, null, 'b'])
  })
})

describe('year and month mapped without a posting date', () => {
  it('month only: the year field and a date ending in -28', () => {
    const grid = [['月', '凭证号'], [3, 1], ['11', 2]]
    const { result, rows, columns, added } = complete(['会计月', '凭证编号'], grid)
    expect(result).toEqual({ ok: true })
    expect(added).toEqual(['会计年', '记账时间'])
    expect(columns.slice(2).map((c) => c.dataKey)).toEqual([3, 4])
    expect(tail(rows, 2)).toEqual([['2022', '2022-月-28'], ['2022', '2022-3-28'], ['2022', '2022-11-28']])
  })

  it('序时账: year, month and day cells carried separately', () => {
    const grid = [['年', '月', '日', '号'], [2021, 5, 7, 1], [null, null, null, null], [2021, 6, null, 2]]
    const { rows, added } = complete(['会计年', '会计月', '会计日', '凭证编号'], grid)
    expect(added).toEqual(['记账时间'])
    expect(tail(rows, 1)).toEqual([['年-月-日'], ['2021-5-7'], ['2021-5-7'], ['2021-6-7']])
    expect(rows[2].slice(0, 4)).toEqual([2021, 5, 7, 1])
  })

  it('序时账: an empty year cell above the first filled one takes the year field', () => {
    const grid = [[null, 1, 1], [2021, 2, 2]]
    const { rows } = complete(['会计年', '会计月', '凭证编号'], grid, '序时账', clearingOf({ year: 2019 }))
    expect(tail(rows, 1)).toEqual([['2019-1-28'], ['2021-2-28']])
  })

  it('辅助明细账: empty parts stand as null, nothing is filled', () => {
    const grid = [['年', '月', '日', '号'], [2021, 5, 7, 1], [null, null, null, null]]
    const { rows } = complete(['会计年', '会计月', '会计日', '凭证编号'], grid, '辅助明细账')
    expect(tail(rows, 1)).toEqual([['年-月-日'], ['2021-5-7'], ['null-null-null']])
    expect(rows[2].slice(0, 4)).toEqual([null, null, null, null])
  })

  it('parts are written in their text forms', () => {
    const grid = [[2021.5, true, 1]]
    const { rows } = complete(['会计年', '会计月', '凭证编号'], grid, '辅助明细账', clearingOf({ before_num: 0 }))
    expect(rows[0].at(-1)).toBe('2021.5-true-28')
  })
})

describe('failures append nothing', () => {
  const base = [['a', 'b'], ['x', 1]]
  it.each([
    ['序时账', '表头必须包含‘记账时间’或‘会计月’'],
    ['辅助明细账', '表头必须包含‘记账时间’或‘会计年’、‘会计月’'],
  ])('neither 记账时间 nor 会计月 on %s', (type, message) => {
    const { result, rows, columns } = complete(['会计年', '凭证编号'], base, type)
    expect(result).toEqual({ ok: false, message })
    expect(rows).toEqual(base)
    expect(columns).toHaveLength(2)
  })

  it.each([
    ['序时账', 20220105],
    ['辅助明细账', true],
  ])('a kept posting date that is no text on %s stops the submission', (type, cell) => {
    const { result } = complete(['记账时间', '会计年', '凭证编号'], [['h', 'h', 'h'], [cell, 2022, 1]], type)
    expect(result).toEqual({ ok: false, message: '记账时间格式错误，必须为‘yyyy-mm-dd’或‘mm-dd’格式' })
  })

  it.each([null, NaN, 0])('an empty year field (%s) stops where the year is needed', (year) => {
    const needs = complete(['记账时间', '会计月', '凭证编号'], [['h', 'h', 'h'], ['2022-01-01', 1, 1]], '序时账', clearingOf({ year }))
    expect(needs.result).toEqual({ ok: false, message: '会计年度不能为空' })
    expect(needs.columns).toHaveLength(3)
    const monthOnly = complete(['会计月', '凭证编号'], [['h', 'h'], [1, 1]], '序时账', clearingOf({ year }))
    expect(monthOnly.result).toEqual({ ok: false, message: '会计年度不能为空' })
    // A mapped year column does not need the field.
    const mapped = complete(['记账时间', '会计年', '凭证编号'], [['h', 'h', 'h'], ['2022-01-01', 2022, 1]], '序时账', clearingOf({ year }))
    expect(mapped.result).toEqual({ ok: true })
  })
})

describe('cell text forms', () => {
  it.each([
    [null, ''],
    ['a|b', 'a|b'],
    [1001, '1001'],
    [0.1 + 0.2, '0.30000000000000004'],
    [-2.5, '-2.5'],
    [1e21, '1000000000000000000000'],
    [1.5e-7, '0.00000015'],
    [-1.25e22, '-12500000000000000000000'],
    [true, 'true'],
    [false, 'false'],
  ])('%s reads %s', (value, text) => {
    expect(cellText(value)).toBe(text)
    if (typeof value === 'number') expect(Number(text)).toBe(value)
  })
})

describe('month search', () => {
  it('reads what the regular expression reads, on dates and near-dates', () => {
    const re = /(\d{4})[-/]?(\d{2})[-/]?(\d{2})/
    const pieces = ['2022', '20', '-', '/', '03', '3', '15', '1', 'x', ' ', '.', '2022-03-15']
    let seed = 7
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) % pieces.length
    const differing = []
    for (let i = 0; i < 5000; i++) {
      const text = Array.from({ length: 1 + (i % 7) }, next).map((k) => pieces[k]).join('')
      const match = re.exec(text)
      if (monthOf(text) !== (match ? match[2] : null)) differing.push(text)
    }
    expect(differing).toEqual([])
  })
})

describe('copyRows', () => {
  it('copies every row apart from the grid, same cells, same width', () => {
    const grid = [['a', null, 1], [], [true]]
    const copy = copyRows(grid)
    expect(copy).toEqual(grid)
    expect(copy.map((r) => r.length)).toEqual([3, 0, 1])
    expect(JSON.stringify(copy)).toBe(JSON.stringify(grid))
    copy[0].push('x')
    copy[0][1] = 5
    expect(grid[0]).toEqual(['a', null, 1])
  })
})
