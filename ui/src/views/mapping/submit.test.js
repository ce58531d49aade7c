import { describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import { buildColumns } from './columns.js'
import { defaultClearing, defaultDirectionRows, optionList } from './options.js'
import { fieldRules } from './pages.js'
import { failureText, submitMapping } from './submit.js'

// The date step is another module's; here it can be made to fail.
const dates = vi.hoisted(() => ({ failWith: null }))
vi.mock('./dates.js', async (importOriginal) => {
  const actual = await importOriginal()
  return {
    ...actual,
    completeDateColumns: (...args) => (dates.failWith ? { ok: false, message: dates.failWith } : actual.completeDateColumns(...args)),
  }
})

function pageOf(sheetType, grid, titles, over = {}) {
  const columns = reactive(buildColumns(grid))
  titles.forEach((t, i) => (columns[i].title = t))
  const page = {
    sheetType,
    selectType: over.selectType ?? '余额分借贷两列',
    filePath: '/data/账.xlsx',
    grid,
    columns,
    options: optionList(sheetType, over.selectType ?? '余额分借贷两列'),
    clearing: reactive({ ...defaultClearing(), ...over.clearing }),
    directionRows: defaultDirectionRows(),
    checkbox: over.checkbox ?? false,
    highlight: false,
    setHighlight: (on) => (page.highlight = on),
  }
  return page
}

function uiOf({ confirm = true, invoke } = {}) {
  const ui = {
    toasts: [],
    calls: [],
    confirms: 0,
    toast: (type, text) => ui.toasts.push([type, text]),
    confirmDuplicates: async () => (ui.confirms++, confirm),
    invoke: invoke ?? (async (command, args) => (ui.calls.push([command, JSON.parse(JSON.stringify(args))]), null)),
  }
  return ui
}

const BALANCE_HEAD = ['科目编号', '科目名称', '期初借', '期初贷', '借方', '贷方', '期末借', '期末贷']
const BALANCE_TITLES = ['科目编号', '科目名称', '期初余额借方数', '期初余额贷方数', '借方发生额', '贷方发生额', '期末余额借方数', '期末余额贷方数']
const balanceGrid = (...codes) => [BALANCE_HEAD, ...codes.map((c) => [c, '名', 1, 0, 2, 3, 0, 0])]

describe('submission of the 科目余额表 page', () => {
  it('sends exactly data, columns, clearing and selectType, with the custom direction column appended', async () => {
    const grid = balanceGrid('1001', 2202)
    const page = pageOf('科目余额表', grid, BALANCE_TITLES, { checkbox: true, clearing: { before_num: 1 } })
    const ui = uiOf()
    expect(await submitMapping(page, ui)).toBe(true)
    const [command, args] = ui.calls[0]
    expect(command).toBe('cleaning_balance')
    expect(Object.keys(args)).toEqual(['data', 'columns', 'clearing', 'selectType'])
    expect(args.data.map((r) => r[8])).toEqual(['', '借', '贷'])
    expect(args.columns.at(-1)).toEqual({ dataKey: 9, title: '借贷方向', label: '必选', width: 160, background: '#efefef', padding: 0 })
    expect(args.clearing).toEqual({ year: 2022, account_num: '1000', account_name: '客商辅助', before_num: 1, after_num: 0, column_name: '', keywords: '' })
    expect(args.selectType).toBe('余额分借贷两列')
    // The page's own grid and descriptors are as before.
    expect(grid[1]).toHaveLength(8)
    expect(page.columns).toHaveLength(8)
  })

  it('a mapped 借贷方向 is used and nothing is appended, checkbox or not', async () => {
    const grid = [[...BALANCE_HEAD, '方向'], ['1001', '名', 1, 0, 2, 3, 0, 0, '借']]
    const page = pageOf('科目余额表', grid, [...BALANCE_TITLES, '借贷方向'], { checkbox: true })
    const ui = uiOf()
    expect(await submitMapping(page, ui)).toBe(true)
    expect(ui.calls[0][1].data).toEqual(grid)
    expect(ui.calls[0][1].columns).toHaveLength(9)
  })

  it.each(['余额分借贷两列', '余额以借贷列反应方向', '余额以正负反应借贷方向'])(
    'without a direction and the checkbox unticked under %s: message, red checkbox, nothing sent',
    async (layout) => {
      const titles = optionList('科目余额表', layout).filter((o) => o.label === '必选').map((o) => o.value)
      const grid = [titles.map(String), titles.map(() => '1')]
      const page = pageOf('科目余额表', grid, titles, { selectType: layout })
      const ui = uiOf()
      expect(await submitMapping(page, ui)).toBe(false)
      expect(ui.toasts).toEqual([['error', '科目余额表中无借贷方向，请自定义科目借贷方向，并勾选']])
      expect(page.highlight).toBe(true)
      expect(ui.calls).toEqual([])
    },
  )

  it.each([
    ['确定', true, true, []],
    ['取消 or closed', false, false, [['warning', '您选择了手动处理，请先手动删除重复项，再重新开始']]],
  ])('repeated codes answered with %s', async (_name, answer, sent, toasts) => {
    const grid = balanceGrid('1001', '1001')
    const page = pageOf('科目余额表', grid, BALANCE_TITLES, { checkbox: true })
    const ui = uiOf({ confirm: answer })
    expect(await submitMapping(page, ui)).toBe(sent)
    expect(ui.confirms).toBe(1)
    expect(ui.toasts).toEqual(toasts)
    // Every row goes, the repeated ones included.
    if (sent) expect(ui.calls[0][1].data).toHaveLength(3)
    else expect(ui.calls).toEqual([])
  })

  it('only the first failing check reports, and nothing is sent', async () => {
    const page = pageOf('科目余额表', balanceGrid('1001', '1001'), ['', '科目编号'])
    const ui = uiOf()
    expect(await submitMapping(page, ui)).toBe(false)
    expect(ui.toasts).toEqual([['error', '请将表格表头选择完整，不能为空']])
    expect(ui.confirms).toBe(0)
  })

  it('an emptied number field is sent as null', async () => {
    const page = pageOf('科目余额表', balanceGrid('1001'), BALANCE_TITLES, { checkbox: true, clearing: { after_num: null, before_num: undefined } })
    const ui = uiOf()
    await submitMapping(page, ui)
    expect(ui.calls[0][1].clearing).toMatchObject({ before_num: null, after_num: null })
  })
})

const AUX_HEAD = ['科目编号', '科目名称', '项目编号', '项目名称', '期初借', '期初贷', '借方', '贷方', '期末借', '期末贷']
const AUX_TITLES = ['科目编号', '科目名称', '核算项目编号', '核算项目名称', '期初借方', '期初贷方', '借方发生额', '贷方发生额', '期末借方', '期末贷方']
const JOURNAL_HEAD = ['日期', '年', '月', '凭证号', '摘要', '科目编码', '科目名称', '借方', '贷方']
const JOURNAL_TITLES = ['记账时间', '会计年', '会计月', '凭证编号', '业务说明', '科目编号', '科目名称', '借方发生额', '贷方发生额']
const SUB_HEAD = [...JOURNAL_HEAD, '项目ID', '项目名称']
const SUB_TITLES = [...JOURNAL_TITLES, '核算项目ID', '核算项目名称']
const journalRow = ['2022-01-05', 2022, 1, '1', '付款', '1001', '现金', 10, 0]

describe('submission of the other pages', () => {
  it.each([
    ['辅助科目余额表', AUX_HEAD, AUX_TITLES, [...Array(10).fill('x')], 'cleaning_auxiliary',
      [['核算项目类型编号', '必选'], ['核算项目类型名称', '必选']], ['1000', '客商辅助']],
    ['序时账', JOURNAL_HEAD, JOURNAL_TITLES, journalRow, 'cleaning_chronological', [['凭证种类', '有则选']], ['记账凭证']],
    ['辅助明细账', SUB_HEAD, SUB_TITLES, [...journalRow, 'K01', '客户甲'], 'cleaning_subsidiary',
      [['核算项目类型编号', '必选'], ['核算项目类型名称', '必选'], ['凭证种类', '有则选']], ['1000', '客商辅助', '记账凭证']],
  ])('%s: appended cells and descriptors in order, with filePath', async (type, head, titles, row, command, added, cells) => {
    const grid = [head, row]
    const page = pageOf(type, grid, titles)
    const ui = uiOf()
    expect(await submitMapping(page, ui)).toBe(true)
    const [sent, args] = ui.calls[0]
    expect(sent).toBe(command)
    expect(Object.keys(args)).toEqual(['data', 'columns', 'clearing', 'selectType', 'filePath'])
    expect(args.filePath).toBe('/data/账.xlsx')
    expect(args.columns.slice(head.length).map((c) => [c.title, c.label])).toEqual(added)
    expect(args.columns.slice(head.length).map((c) => c.dataKey)).toEqual(added.map((_, i) => head.length + i + 1))
    expect(args.data[1].slice(head.length)).toEqual(cells)
    expect(args.data[0].slice(head.length)).toEqual(cells)
    expect(grid[1]).toEqual(row)
  })

  it('a mapped 凭证种类 gets no voucher-type column', async () => {
    const page = pageOf('序时账', [[...JOURNAL_HEAD, '类'], [...journalRow, '记']], [...JOURNAL_TITLES, '凭证种类'])
    const ui = uiOf()
    await submitMapping(page, ui)
    expect(ui.calls[0][1].columns).toHaveLength(10)
  })

  it('a failed date completion shows its message and sends nothing', async () => {
    dates.failWith = '表头必须包含‘记账时间’或‘会计月’'
    try {
      const page = pageOf('序时账', [JOURNAL_HEAD, journalRow], JOURNAL_TITLES)
      const ui = uiOf()
      expect(await submitMapping(page, ui)).toBe(false)
      expect(ui.toasts).toEqual([['error', '表头必须包含‘记账时间’或‘会计月’']])
      expect(ui.calls).toEqual([])
    } finally {
      dates.failWith = null
    }
  })

  it('a refused call rejects with its text; a second submission appends each column once', async () => {
    const grid = [AUX_HEAD, Array(10).fill('x')]
    const page = pageOf('辅助科目余额表', grid, AUX_TITLES)
    const refusing = uiOf({ invoke: () => Promise.reject('invalid args `clearing` for command `cleaning_auxiliary`: x') })
    await expect(submitMapping(page, refusing)).rejects.toBe('invalid args `clearing` for command `cleaning_auxiliary`: x')
    const ui = uiOf()
    await submitMapping(page, ui)
    expect(ui.calls[0][1].columns).toHaveLength(12)
    expect(ui.calls[0][1].data[1]).toHaveLength(12)
  })
})

describe('failure texts', () => {
  it.each([
    ['a text', 'Command x not found', 'Command x not found'],
    ['an Error', new Error('boom'), 'boom'],
    ['nothing', undefined, '处理数据时发生异常，请检查输入内容'],
    ['an empty text', '', '处理数据时发生异常，请检查输入内容'],
    ['an Error without message', new Error(), '处理数据时发生异常，请检查输入内容'],
  ])('%s', (_name, error, text) => expect(failureText(error)).toBe(text))
})

// Runs a field's rules as the form does and answers the first message, or '' when they pass.
function check(rules, key, value) {
  for (const r of rules[key] ?? []) {
    let message = ''
    r.validator(r, value, (e) => (message = e ? e.message : ''))
    if (message) return message
  }
  return ''
}

describe('field rules', () => {
  it.each([
    ['序时账', 'year', 0, {}, '会计年度不能为空'],
    ['序时账', 'year', null, {}, '会计年度不能为空'],
    ['序时账', 'year', NaN, {}, '会计年度不能为空'],
    ['序时账', 'year', 999, {}, '必须为年度数字'],
    ['序时账', 'year', 12345, {}, '必须为年度数字'],
    ['序时账', 'year', 2023, {}, ''],
    ['辅助明细账', 'year', 999, {}, '必须为年度数字'],
    ['序时账', 'column_name', '', { keywords: '合计' }, '剔除某数据列不能为空'],
    ['序时账', 'column_name', '', { keywords: '' }, ''],
    ['序时账', 'keywords', '', { column_name: '科目名称' }, '删除关键字不能为空'],
    ['辅助明细账', 'keywords', '', { column_name: '科目名称' }, '删除关键字不能为空'],
    ['序时账', 'keywords', '合计', { column_name: '科目名称' }, ''],
    ['辅助明细账', 'account_num', '', {}, '核算项目类型编号不能为空，必须与辅助余额表一致'],
    ['辅助明细账', 'account_name', '', {}, '核算项目类型名称不能为空，必须与辅助余额表一致'],
    ['辅助科目余额表', 'account_num', '', {}, '请输入项目类型编号'],
    ['辅助科目余额表', 'account_name', '', {}, '请输入项目项目类型名称'],
    ['辅助科目余额表', 'account_name', '部门', {}, ''],
    ['辅助科目余额表', 'keywords', '', { column_name: '科目名称' }, ''],
    ['科目余额表', 'year', 0, {}, ''],
  ])('%s %s = %s', (type, key, value, others, message) => {
    const clearing = { ...defaultClearing(), ...others }
    expect(check(fieldRules(type, clearing), key, value)).toBe(message)
  })

  it('triggers: year and 剔除某数据列 on change, the texts when they lose the focus', () => {
    const rules = fieldRules('辅助明细账', defaultClearing())
    expect(Object.fromEntries(Object.entries(rules).map(([k, rs]) => [k, rs.map((r) => r.trigger).join()]))).toEqual({
      year: 'change,change', column_name: 'change', keywords: 'blur', account_num: 'blur', account_name: 'blur',
    })
  })
})
