import { describe, expect, it } from 'vitest'
import { detectBalanceColumns, detectDropRows, detectJournalColumns, detectMapping, findHeaderRow, gridSource, sheetSource } from './detect.js'
import sharedGrids from '../../../../tests/commands/sheet_search_cases.json'
import { optionList } from './options.js'
import { createSheetRows } from './sheetRows.js'

const descriptors = (grid) => (grid[0] ?? []).map((v, k) => ({ dataKey: k, title: v, label: '' }))

// Titles after applying a proposal: proposed where given, else the built title.
function titlesOf(proposal, grid) {
  return descriptors(grid).map((d, k) => proposal.columns[k]?.title ?? d.title)
}
const labelsOf = (proposal, grid) => descriptors(grid).map((d, k) => proposal.columns[k]?.label ?? d.label)

function detect(sheetType, layout, grid) {
  const options = optionList(sheetType, layout)
  const run = sheetType === '序时账' || sheetType === '辅助明细账' ? detectJournalColumns : detectBalanceColumns
  return run(grid, descriptors(grid), options, sheetType)
}

const BALANCE_FAILED = { type: 'error', text: '自动设置表头失败，请确认样式是否正确后，根据具体情况选择对应内容' }
const JOURNAL_FAILED = { type: 'info', text: '自动设置表头失败，请根据具体情况选择对应内容' }

const codeRows = (n, width) =>
  Array.from({ length: n }, (_, i) => [String(1001 + i), ...Array(width - 1).fill(1)])

describe('balance header detection', () => {
  const cases = [
    {
      name: 'two-column groups with empty cells under 余额分借贷两列',
      type: '科目余额表',
      layout: '余额分借贷两列',
      header: ['科目编码', '科目名称', '期初余额', null, '本期发生额', null, '期末余额', null],
      titles: ['科目编号', '科目名称', '期初余额借方数', '期初余额贷方数', '借方发生额', '贷方发生额', '期末余额借方数', '期末余额贷方数'],
      labels: ['必选', '必选', '必选', '必选', '必选', '必选', '必选', '必选'],
      messages: [],
    },
    {
      name: 'direction columns under 余额以借贷列反应方向',
      type: '科目余额表',
      layout: '余额以借贷列反应方向',
      header: ['科目编号', '科目名称', '余额方向', '期初余额', '借方发生额', '贷方发生额', '期末方向', '期末余额'],
      titles: ['科目编号', '科目名称', '期初方向', '期初余额', '借方发生额', '贷方发生额', '期末方向', '期末余额'],
      labels: ['必选', '必选', '必选', '必选', '必选', '必选', '有则选', '必选'],
      messages: [],
    },
    {
      name: 'signed balances under 余额以正负反应借贷方向',
      type: '科目余额表',
      layout: '余额以正负反应借贷方向',
      header: ['科目编号', '科目名称', '借贷方向', '期初数', '本期借方', '本期贷方', '期末余额数'],
      // No option contains 本: the fallback, which takes nothing out.
      titles: ['科目编号', '科目名称', '借贷方向', '期初数', '不适用', '不适用', '期末数'],
      labels: ['必选', '必选', '有则选', '必选', '其他', '其他', '必选'],
      messages: [],
    },
    {
      name: 'signed balances with movement headers',
      type: '科目余额表',
      layout: '余额以正负反应借贷方向',
      header: ['科目编号', '科目名称', '方向', '年初余额', '本期发生额', null, '期末数'],
      titles: ['科目编号', '科目名称', '借贷方向', '期初余额', '借方发生额', '贷方发生额', '期末数'],
      labels: ['必选', '必选', '有则选', '必选', '必选', '必选', '必选'],
      messages: [],
    },
    {
      name: '期初余额 spanning two columns under 余额以借贷列反应方向 stops at the empty cell',
      type: '科目余额表',
      layout: '余额以借贷列反应方向',
      header: ['科目编号', '科目名称', '期初余额', null, '借方发生额', '贷方发生额', '期末余额'],
      titles: ['科目编号', '科目名称', '期初余额', null, '借方发生额', '贷方发生额', '期末余额'],
      labels: ['必选', '必选', '必选', '', '', '', ''],
      messages: [BALANCE_FAILED],
    },
    {
      name: 'credit before debit follows the column order',
      type: '科目余额表',
      layout: '余额分借贷两列',
      header: ['科目编号', '科目名称', '贷方发生额', '借方发生额', '期末余额'],
      titles: ['科目编号', '科目名称', '借方发生额', '贷方发生额', '期末余额借方数'],
      labels: ['必选', '必选', '必选', '必选', '必选'],
      messages: [],
    },
    {
      name: 'a second pair of movement columns is assigned again',
      type: '科目余额表',
      layout: '余额分借贷两列',
      header: ['科目编号', '科目名称', '本期发生额', null, '本年累计发生额', null, '期末余额'],
      titles: ['科目编号', '科目名称', '借方发生额', '贷方发生额', '借方发生额', '贷方发生额', '期末余额借方数'],
      labels: ['必选', '必选', '必选', '必选', '必选', '必选', '必选'],
      messages: [],
    },
    {
      name: 'numbers and empty texts are passed over; 序号 falls back; last 期末余额 takes the debit',
      type: '科目余额表',
      layout: '余额分借贷两列',
      header: ['序号', 7, '', '科目编号', '科目名称', '期末余额'],
      titles: ['不适用', 7, '', '科目编号', '科目名称', '期末余额借方数'],
      labels: ['其他', '', '', '必选', '必选', '必选'],
      messages: [],
    },
    {
      name: 'a leading blank matches no prefix',
      type: '科目余额表',
      layout: '余额分借贷两列',
      header: ['科目编号', ' 科目名称', '余额 发生额'],
      titles: ['科目编号', '不适用', '借方发生额'],
      labels: ['必选', '其他', '必选'],
      messages: [],
    },
    {
      name: '不含税金额 takes 不适用 out; a later unmatched cell gets the first remaining option',
      type: '科目余额表',
      layout: '余额分借贷两列',
      header: ['不含税金额', '科目名称余额编', 'xyz'],
      titles: ['不适用', '科目名称', '科目编号'],
      labels: ['其他', '必选', '必选'],
      messages: [],
    },
    {
      name: '辅助科目余额表 pairs and 年初余额',
      type: '辅助科目余额表',
      layout: '余额分借贷两列',
      header: ['科目编号', '科目名称', '核算项目编号', '核算项目名称', '期初借方', '', '本期发生额', null, '期末借方', null],
      titles: ['科目编号', '科目名称', '核算项目编号', '核算项目名称', '期初借方', '期初贷方', '借方发生额', '贷方发生额', '期末借方', '期末贷方'],
      labels: ['必选', '必选', '必选', '必选', '必选', '必选', '必选', '必选', '必选', '必选'],
      messages: [],
    },
    {
      name: '辅助科目余额表 年初余额 gives 期初数',
      type: '辅助科目余额表',
      layout: '余额以正负反应借贷方向',
      header: ['科目编号', '科目名称', '核算项目编号', '核算项目名称', '年初余额', '本期发生额', null, '期末数'],
      titles: ['科目编号', '科目名称', '核算项目编号', '核算项目名称', '期初数', '借方发生额', '贷方发生额', '期末数'],
      labels: ['必选', '必选', '必选', '必选', '必选', '必选', '必选', '必选'],
      messages: [],
    },
  ]
  it.each(cases)('$name', ({ type, layout, header, titles, labels, messages }) => {
    const grid = [header, ...codeRows(3, header.length)]
    const proposal = detect(type, layout, grid)
    expect(titlesOf(proposal, grid)).toEqual(titles)
    expect(labelsOf(proposal, grid)).toEqual(labels)
    expect(proposal.messages).toEqual(messages)
  })

  it('finds the header below title lines and skips them with the totals', () => {
    const grid = [
      ['科目余额表', null, null, null],
      ['编制单位：某公司', null, '2023年12月', null],
      [null, null, null, null],
      ['科目编码', '科目名称', '期初余额', '期末余额'],
      ...codeRows(117, 4),
      ['合计', null, 1, 1],
      [null, null, null, null],
    ]
    const proposal = detect('科目余额表', '余额以正负反应借贷方向', grid)
    expect(titlesOf(proposal, grid)).toEqual(['科目编号', '科目名称', '期初数', '期末数'])
    expect(proposal.clearing).toEqual({ before_num: 4, after_num: 2 })
    expect(proposal.messages).toEqual([])
  })

  it('科目代码 does not qualify the row; 科目代码 in a qualifying row falls back', () => {
    const header = ['科目代码', '科目名称', '期初余额', null, '本期发生额', null, '期末余额', null]
    const grid = [header, ...codeRows(3, 8)]
    const proposal = detect('科目余额表', '余额分借贷两列', grid)
    expect(proposal.columns.every((c) => c === undefined)).toBe(true)
    expect(proposal.messages).toEqual([])

    const qualifying = [['科目代码', '科目名称', '期初余额编制'], ...codeRows(3, 3)]
    const p2 = detect('科目余额表', '余额分借贷两列', qualifying)
    expect(titlesOf(p2, qualifying)[0]).toBe('不适用')
    expect(p2.clearing).toEqual({})
  })

  // No row holds 余额: the auxiliary page reads row 0 as its header, the other page assigns nothing;
  // both find the code column (the built title 科目编号 or the assigned one) and search from row 0.
  it.each([
    ['科目余额表', ['科目编号', '名称', '金额']],
    ['辅助科目余额表', ['科目编号', '科目名称', '不适用']],
  ])('no header row on %s', (type, titles) => {
    const grid = [['科目编号', '名称', '金额'], ...codeRows(2, 3)]
    const proposal = detect(type, '余额分借贷两列', grid)
    expect(titlesOf(proposal, grid)).toEqual(titles)
    expect(proposal.clearing).toEqual({ before_num: 1, after_num: 0 })
    expect(proposal.messages).toEqual([])
  })

  it('fails when no option remains', () => {
    const options = [{ value: '科目编号', label: '必选' }]
    const grid = [['科目编号余额', '科目名称'], ['1001', 'x']]
    const proposal = detectBalanceColumns(grid, descriptors(grid), options, '科目余额表')
    expect(titlesOf(proposal, grid)).toEqual(['科目编号', '科目名称'])
    expect(proposal.messages).toEqual([BALANCE_FAILED])
  })

  it('an empty grid proposes nothing', () => {
    expect(detect('科目余额表', '余额分借贷两列', [])).toEqual({ columns: [], clearing: {}, messages: [] })
    expect(detect('辅助科目余额表', '余额分借贷两列', [])).toEqual({ columns: [], clearing: {}, messages: [] })
  })
})

describe('journal header detection', () => {
  const header = ['日期', '凭证字号', '摘要', '科目编码', '科目名称', '借方金额', '贷方金额']
  const row = (date, code = '1001') => [date, '记-1', 'x', code, '现金', 1, 0]

  it.each(['序时账', '辅助明细账'])('the usual header on %s, year from two rows below', (type) => {
    const grid = [header, row('2023-01-04'), row('2023-01-05'), row('2023-01-06')]
    const proposal = detect(type, '', grid)
    expect(titlesOf(proposal, grid)).toEqual(['记账时间', '凭证编号', '业务说明', '科目编号', '科目名称', '借方发生额', '贷方发生额'])
    expect(labelsOf(proposal, grid)).toEqual(['必选', '必选', '必选', '必选', type === '序时账' ? '必选' : '有则选', '必选', '必选'])
    expect(proposal.clearing).toEqual({ year: 2023, before_num: 1, after_num: 0 })
    expect(proposal.messages).toEqual([])
  })

  it.each([
    ['an empty date cell', null, NaN],
    ['a number cell', 2024.7, 2024],
    ['leading blanks', '  2021/3/1', 2021],
    ['a text not beginning with a digit', '二〇二三', NaN],
    ['a truth value', true, NaN],
  ])('year from %s', (_, cell, year) => {
    const grid = [header, row('2023-01-04'), row(cell), row('2023-01-06')]
    expect(detect('序时账', '', grid).clearing.year).toBe(year)
  })

  it.each([
    ['序时账', '有则选'],
    ['辅助明细账', '必选'],
  ])('year, month and period columns on %s', (type, label) => {
    const h = ['会计期间', '期间', '会计年', '月份', '凭证字', '凭证号', '摘要', '科目编码', '借方', '贷方']
    const grid = [h, ['x', 'y', 2021, 1, '记', 1, 'a', '1001', 1, 0], ['x', 'y', 2022, 1, '记', 1, 'a', '1001', 1, 0]]
    const proposal = detect(type, '', grid)
    expect(titlesOf(proposal, grid)).toEqual(['不适用', '不适用', '会计年', '会计月', '不适用', '凭证编号', '业务说明', '科目编号', '借方发生额', '贷方发生额'])
    expect(labelsOf(proposal, grid).slice(2, 4)).toEqual([label, label])
    expect(proposal.clearing.year).toBe(2022)
  })

  it('the furthest right year wins', () => {
    const h = ['日期', '年度', '凭证号', '摘要', '科目编码', '借方', '贷方']
    const grid = [h, ['2021-01-01', 2022, 1, 'a', '1001', 1, 0], ['2021-01-01', 2022, 1, 'a', '1001', 1, 0]]
    expect(detect('序时账', '', grid).clearing.year).toBe(2022)
  })

  it.each([
    ['the last row', 0],
    ['the next-to-last row', 1],
  ])('a header that is %s stops at its first dated column', (_, below) => {
    const h = ['凭证号', '摘要', '科目', '日期', '借', '贷']
    const grid = [h, ...Array.from({ length: below }, () => [1, 'a', '1001', '2023-01-01', 1, 0])]
    const proposal = detect('序时账', '', grid)
    expect(titlesOf(proposal, grid)).toEqual(['凭证编号', '业务说明', '科目编号', '记账时间', '借', '贷'])
    expect(proposal.clearing.year).toBeUndefined()
    expect(proposal.messages).toEqual([JOURNAL_FAILED])
  })

  it('an empty header cell ends the walk with the info toast, drop rows still run', () => {
    const h = ['凭证号', '科目编码', null, '借方', '贷方']
    const grid = [h, [1, '1001', 'a', 1, 0], [2, '合计', 'a', 1, 0]]
    const proposal = detect('序时账', '', grid)
    expect(titlesOf(proposal, grid)).toEqual(['凭证编号', '科目编号', null, '借方', '贷方'])
    expect(proposal.messages).toEqual([JOURNAL_FAILED])
    expect(proposal.clearing).toEqual({ before_num: 1, after_num: 1 })
  })

  it('a header below title lines', () => {
    const grid = [['序时账'], ['2023年度'], header, row('2023-01-04'), row('2023-01-05'), row('2023-01-06')]
      .map((r) => [...r, ...Array(7 - r.length).fill(null)])
    const proposal = detect('序时账', '', grid)
    expect(titlesOf(proposal, grid)[0]).toBe('记账时间')
    expect(proposal.clearing).toEqual({ year: 2023, before_num: 3, after_num: 0 })
  })

  it('no header row: nothing assigned, no message, year left alone', () => {
    const grid = [['a', 'b'], [1, 2]]
    expect(detect('辅助明细账', '', grid)).toEqual({ columns: [undefined, undefined], clearing: {}, messages: [] })
  })

  it('drop-row failure shows its own toast and proposes no counts', () => {
    const grid = [header, row('2023-01-04'), row('2023-01-05'), null]
    const proposal = detect('序时账', '', grid)
    expect(proposal.messages).toEqual([{ type: 'error', text: '自动设置清洗数据失败，请手动设置' }])
    expect(proposal.clearing.before_num).toBeUndefined()
    expect(proposal.clearing.after_num).toBeUndefined()
  })
})

describe('detectDropRows', () => {
  const titles = ['科目编号', '科目名称']
  const cases = [
    {
      name: 'header at row 3, totals and a blank row at the bottom',
      grid: [['t', null], [null, null], [null, null], ['科目编号', '科目名称'], ...Array.from({ length: 117 }, (_, i) => [String(1001 + i), 'x']), ['合计', null], [null, null]],
      header: 3,
      want: { before_num: 4, after_num: 2 },
    },
    { name: 'header at row 0, codes from row 1', grid: [['科目编号', 'n'], [1001, 'x'], [1002, 'y']], header: 0, want: { before_num: 1, after_num: 0 } },
    {
      name: 'codes indented with blanks are data',
      grid: [['科目编号', 'n'], ['1001', '现金'], ['  100101', '人民币'], ['    10010101', '库存'], ['  1002', '银行']],
      header: 0,
      want: { before_num: 1, after_num: 0 },
    },
    {
      name: 'an indented first code is the first data row',
      grid: [['科目编号', 'n'], ['说明', null], ['  1001', '现金'], ['1002', '银行'], [' 1003 ', '其他']],
      header: 0,
      want: { before_num: 2, after_num: 0 },
    },
    { name: 'three digits, empty text, null and totals fail', grid: [['科目编号'], ['100'], [''], [null], ['小计'], ['1001'], ['合计'], [true]], header: 0, want: { before_num: 5, after_num: 2 } },
    { name: 'a closing date counts as a code row', grid: [['科目编号'], ['1001'], ['2023-12-31'], [null]], header: 0, want: { before_num: 1, after_num: 1 } },
    { name: 'no code below the header: only after_num, from the title row', grid: [['2023年报表'], ['科目编号'], ['合计']], header: 1, want: { after_num: 2 } },
    { name: 'no header row searches from row 0', grid: [['1001'], ['x']], header: -1, want: { before_num: 0, after_num: 1 } },
    { name: 'empty grid', grid: [], header: -1, want: {} },
  ]
  it.each(cases)('$name', ({ grid, header, want }) => {
    expect(detectDropRows(grid, titles.slice(0, grid[0]?.length ?? 1), header)).toEqual(want)
  })

  it('without a 科目编号 column proposes nothing', () => {
    expect(detectDropRows([['a'], ['1001']], ['科目名称'], 0)).toEqual({})
  })

  it('the code column is the first one titled exactly 科目编号', () => {
    const grid = [['x', 'y'], ['1001', 'abc'], ['abc', '1001']]
    expect(detectDropRows(grid, ['科目编号', '科目编号'], 0)).toEqual({ before_num: 1, after_num: 1 })
    expect(detectDropRows(grid, ['科目编号 ', '科目编号'], 0)).toEqual({ before_num: 2, after_num: 0 })
  })
})

// The grids the backend's searches over the held sheet are tested on too (tests/commands): the page's
// rules must give the same answers.
describe('the rules the backend follows, on the shared grids', () => {
  const pageRows = (rows) => rows.map((row) => row.map((cell) => (cell !== null && typeof cell === 'object' ? cell.text : cell)))
  it.each(sharedGrids.cases)('$name', ({ rows, headers, codes }) => {
    const grid = pageRows(rows)
    for (const { words, from, row } of headers) expect([words, from, findHeaderRow(grid, words, from)]).toEqual([words, from, row])
    for (const { column, from, first, last } of codes) {
      expect([column, from, gridSource(grid).codeRows(column, from)]).toEqual([column, from, { first, last }])
    }
  })
})

// A backend holding `grid` that answers as the program's does (the shared grids check that it
// does), keeping the calls.
// `held`: the id the backend holds (the page's is 4).
function heldSheet(grid, held = 4) {
  const sheet = 4
  const asked = []
  const ask = async (command, args) => {
    asked.push([command, args])
    if (args.sheet !== held) throw '表格数据已不在内存中，请返回文件列表重新打开该文件'
    if (command === 'find_header_row') return findHeaderRow(grid, args.words, args.from)
    if (command === 'find_code_rows') return gridSource(grid).codeRows(args.column, args.from)
    if (command === 'read_sheet_rows') return grid.slice(args.from, args.from + Math.min(args.count, 5000))
    throw new Error('no command ' + command)
  }
  // What the data event brings: the first 1000 rows and the last 1000.
  const head = grid.slice(0, 1000)
  const tailStart = Math.max(head.length, grid.length - 1000)
  const rows = createSheetRows({ sheet, rowCount: grid.length, head, tailStart, tail: grid.slice(tailStart) }, () => new Promise(() => {}), () => {})
  return { source: sheetSource(rows, ask), asked }
}

function detectHeld(sheetType, layout, grid, held = heldSheet(grid)) {
  return detectMapping(held.source, descriptors(grid), optionList(sheetType, layout), sheetType)
}

describe('a large sheet the backend holds', () => {
  const BALANCE_HEADER = ['科目编号', '科目名称', '借贷方向', '期初余额', '借方发生额', '贷方发生额', '期末余额']
  const JOURNAL_HEADER = ['日期', '凭证字号', '摘要', '科目编码', '科目名称', '借方金额', '贷方金额']
  const journalRow = (r) => ['2024-03-0' + (1 + (r % 9)), '记-' + r, '收款', String(1001 + (r % 50)), '现金', r, 0]
  const grids = [
    // Codes in the first half, rows holding only a note in the second: the last code row lies
    // among the rows the page does not have.
    ['codes then notes', '科目余额表', '余额以正负反应借贷方向', [
      BALANCE_HEADER,
      ...Array.from({ length: 1500 }, (_, i) => [String(1001 + i), '科目', '借', 1, 1, 1, 1]),
      ...Array.from({ length: 1500 }, () => ['注：本表金额单位为元', null, null, null, null, null, null]),
    ], { before_num: 1, after_num: 1500 }],
    ['a journal header at row 998 of 4000', '序时账', '', [
      ...Array.from({ length: 998 }, (_, r) => ['序时账 第' + r + '页', null, null, null, null, null, null]),
      JOURNAL_HEADER,
      ...Array.from({ length: 3001 }, (_, i) => journalRow(i)),
    ], { year: 2024, before_num: 999, after_num: 0 }],
    ['a header below the rows the page has', '辅助明细账', '', [
      ...Array.from({ length: 2500 }, () => ['说明', null, null, null, null, null, null]),
      JOURNAL_HEADER,
      ...Array.from({ length: 2000 }, (_, i) => journalRow(i)),
      ['合计', null, null, null, null, 1, 1],
    ], { year: 2024, before_num: 2501, after_num: 1 }],
    ['no header row anywhere', '科目余额表', '余额分借贷两列', Array.from({ length: 5000 }, (_, r) => ['x' + r, 'y']), {}],
  ]

  it.each(grids)('%s: what detection gives over every row', async (_name, type, layout, grid, clearing) => {
    const whole = detect(type, layout, grid)
    expect(whole.clearing).toEqual(clearing)
    expect(await detectHeld(type, layout, grid)).toEqual(whole)
  })

  it('asks the backend only for what the rows at hand do not decide', async () => {
    const codes = [BALANCE_HEADER, ...Array.from({ length: 9000 }, (_, i) => [String(1001 + i), '科目', '借', 1, 1, 1, 1])]
    const held = heldSheet(codes)
    expect((await detectHeld('科目余额表', '余额以正负反应借贷方向', codes, held)).clearing).toEqual({ before_num: 1, after_num: 0 })
    expect(held.asked).toEqual([])

    const [, type, layout, journal] = grids[1]
    const late = heldSheet(journal)
    await detectHeld(type, layout, journal, late)
    expect(late.asked).toEqual([['read_sheet_rows', { sheet: 4, from: 998, count: 3 }]])
  })

  it('a sheet that came whole is read from the event', async () => {
    const grid = [BALANCE_HEADER, ...Array.from({ length: 1500 }, (_, i) => [String(1001 + i), '科目', '借', 1, 1, 1, 1]), ['合计']]
    const held = heldSheet(grid)
    expect((await detectHeld('科目余额表', '余额以正负反应借贷方向', grid, held)).clearing).toEqual({ before_num: 1, after_num: 1 })
    expect(held.asked).toEqual([])
  })

  // The page holds an id the backend no longer knows: the journal pages' drop-row guard reports
  // its own failure; on the balance pages the detection fails, which the page reports.
  it('a lost sheet on a journal page: titles and year kept, the rows to skip reported', async () => {
    const grid = [JOURNAL_HEADER, ...Array.from({ length: 3000 }, (_, i) => journalRow(i)), ...Array.from({ length: 1000 }, () => ['说明'])]
    const proposal = await detectHeld('序时账', '', grid, heldSheet(grid, 5))
    expect(proposal.columns[0]).toEqual({ title: '记账时间', label: '必选' })
    expect(proposal.clearing).toEqual({ year: 2024 })
    expect(proposal.messages).toEqual([{ type: 'error', text: '自动设置清洗数据失败，请手动设置' }])
  })

  it('a lost sheet on a balance page fails the detection with the backend text', async () => {
    const grid = [...Array.from({ length: 2500 }, () => ['说明', null, null]), ['科目编号', '科目名称', '期末余额'], ['1001', 'x', 1]]
    await expect(detectHeld('科目余额表', '余额分借贷两列', grid, heldSheet(grid, 5))).rejects.toBe(
      '表格数据已不在内存中，请返回文件列表重新打开该文件',
    )
  })
})

describe('any sheet', () => {
  // Random sheets built from header words, codes and odd cells: detection never throws and
  // proposes only row counts inside the sheet.
  it('gets a proposal', () => {
    const cells = [null, '', ' ', 0, 1001, 2.5, true, false, '科目', '编号', '余额', '凭证号', '借', '贷', '日期', '年', '月',
      '发生额', '期初方向', '年初余额', '  1001', '合计', '2023-01-05', '不含税', '科目编号']
    let seed = 11
    const next = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n
    for (let i = 0; i < 300; i++) {
      const width = 1 + next(8)
      const grid = Array.from({ length: next(6) }, () => Array.from({ length: width }, () => cells[next(cells.length)]))
      for (const [type, layout] of [['科目余额表', '余额分借贷两列'], ['辅助科目余额表', '余额以借贷列反应方向'], ['序时账', ''], ['辅助明细账', '']]) {
        const proposal = detect(type, layout, grid)
        expect(proposal.columns).toHaveLength(grid[0]?.length ?? 0)
        for (const key of ['before_num', 'after_num']) {
          if (key in proposal.clearing) expect(proposal.clearing[key]).toBeGreaterThanOrEqual(0)
          if (key in proposal.clearing) expect(proposal.clearing[key]).toBeLessThan(grid.length)
        }
      }
    }
  })
})
