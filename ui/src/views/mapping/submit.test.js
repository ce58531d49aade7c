import { describe, expect, it } from 'vitest'
import { reactive } from 'vue'
import { buildColumns } from './columns.js'
import { defaultClearing, defaultDirectionRows, optionList } from './options.js'
import { fieldRules } from './pages.js'
import { failureText, submitMapping } from './submit.js'

function pageOf(sheetType, header, titles, over = {}) {
  const columns = reactive(buildColumns([header]))
  titles.forEach((t, i) => (columns[i].title = t))
  const page = {
    sheetType,
    selectType: over.selectType ?? '余额分借贷两列',
    filePath: '/data/账.xlsx',
    sheet: 7,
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

// `repeated`: what the backend answers to the duplicate-code question.
function uiOf({ confirm = true, repeated = false, invoke } = {}) {
  const ui = {
    toasts: [],
    asked: [],
    calls: [],
    confirms: 0,
    toast: (type, text) => ui.toasts.push([type, text]),
    confirmDuplicates: async () => (ui.confirms++, confirm),
    ask: async (command, args) => (ui.asked.push([command, JSON.parse(JSON.stringify(args))]), repeated),
    invoke: invoke ?? (async (command, args) => (ui.calls.push([command, JSON.parse(JSON.stringify(args))]), null)),
  }
  return ui
}

const BALANCE_HEAD = ['科目编号', '科目名称', '期初借', '期初贷', '借方', '贷方', '期末借', '期末贷']
const BALANCE_TITLES = ['科目编号', '科目名称', '期初余额借方数', '期初余额贷方数', '借方发生额', '贷方发生额', '期末余额借方数', '期末余额贷方数']

describe('submission of the 科目余额表 page', () => {
  it('asks about repeated codes, then sends the sheet, the mapping and the custom direction table', async () => {
    const page = pageOf('科目余额表', BALANCE_HEAD, BALANCE_TITLES, { checkbox: true, clearing: { before_num: 1 } })
    page.directionRows[0].borrowing = '贷'
    const ui = uiOf()
    expect(await submitMapping(page, ui)).toBe(true)
    const clearing = { year: 2022, account_num: '1000', account_name: '客商辅助', before_num: 1, after_num: 0, column_name: '', keywords: '' }
    expect(ui.asked).toEqual([['has_duplicate_codes', { sheet: 7, codeIndex: 0, clearing }]])
    const [command, args] = ui.calls[0]
    expect(command).toBe('cleaning_balance')
    expect(Object.keys(args)).toEqual(['sheet', 'columns', 'clearing', 'selectType', 'directionRows'])
    expect(args.sheet).toBe(7)
    expect(args.columns.map((c) => c.title)).toEqual(BALANCE_TITLES)
    expect(args.clearing).toEqual(clearing)
    expect(args.selectType).toBe('余额分借贷两列')
    expect(args.directionRows[0]).toEqual({ first_num: '1', borrowing: '贷' })
    expect(args.directionRows).toHaveLength(9)
    expect(page.columns).toHaveLength(8)
  })

  it('a mapped 借贷方向 is used and no direction table is sent, checkbox or not', async () => {
    const page = pageOf('科目余额表', [...BALANCE_HEAD, '方向'], [...BALANCE_TITLES, '借贷方向'], { checkbox: true })
    const ui = uiOf()
    expect(await submitMapping(page, ui)).toBe(true)
    expect(ui.calls[0][1].directionRows).toBeUndefined()
    expect(ui.calls[0][1].columns).toHaveLength(9)
  })

  it.each(['余额分借贷两列', '余额以借贷列反应方向', '余额以正负反应借贷方向'])(
    'without a direction and the checkbox unticked under %s: message, red checkbox, nothing sent',
    async (layout) => {
      const titles = optionList('科目余额表', layout).filter((o) => o.label === '必选').map((o) => o.value)
      const page = pageOf('科目余额表', titles.map(String), titles, { selectType: layout })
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
    const page = pageOf('科目余额表', BALANCE_HEAD, BALANCE_TITLES, { checkbox: true })
    const ui = uiOf({ confirm: answer, repeated: true })
    expect(await submitMapping(page, ui)).toBe(sent)
    expect(ui.confirms).toBe(1)
    expect(ui.toasts).toEqual(toasts)
    expect(ui.calls).toHaveLength(sent ? 1 : 0)
  })

  it('only the first failing check reports, and nothing is asked or sent', async () => {
    const page = pageOf('科目余额表', BALANCE_HEAD, ['', '科目编号'])
    const ui = uiOf()
    expect(await submitMapping(page, ui)).toBe(false)
    expect(ui.toasts).toEqual([['error', '请将表格表头选择完整，不能为空']])
    expect(ui.asked).toEqual([])
    expect(ui.confirms).toBe(0)
  })

  it('an emptied number field is sent as null', async () => {
    const page = pageOf('科目余额表', BALANCE_HEAD, BALANCE_TITLES, { checkbox: true, clearing: { after_num: null, before_num: undefined } })
    const ui = uiOf()
    await submitMapping(page, ui)
    expect(ui.calls[0][1].clearing).toMatchObject({ before_num: null, after_num: null })
    expect(ui.asked[0][1].clearing).toMatchObject({ before_num: null, after_num: null })
  })
})

const AUX_TITLES = ['科目编号', '科目名称', '核算项目编号', '核算项目名称', '期初借方', '期初贷方', '借方发生额', '贷方发生额', '期末借方', '期末贷方']
const JOURNAL_TITLES = ['记账时间', '会计年', '会计月', '凭证编号', '业务说明', '科目编号', '科目名称', '借方发生额', '贷方发生额']
const SUB_TITLES = [...JOURNAL_TITLES, '核算项目ID', '核算项目名称']

describe('submission of the other pages', () => {
  it.each([
    ['辅助科目余额表', AUX_TITLES, 'cleaning_auxiliary'],
    ['序时账', JOURNAL_TITLES, 'cleaning_chronological'],
    ['辅助明细账', SUB_TITLES, 'cleaning_subsidiary'],
  ])('%s: the sheet and the mapping as they stand, with filePath; no question asked', async (type, titles, command) => {
    const page = pageOf(type, titles, titles)
    const ui = uiOf()
    expect(await submitMapping(page, ui)).toBe(true)
    const [sent, args] = ui.calls[0]
    expect(sent).toBe(command)
    expect(Object.keys(args)).toEqual(['sheet', 'columns', 'clearing', 'selectType', 'filePath'])
    expect(args.filePath).toBe('/data/账.xlsx')
    expect(args.columns.map((c) => c.title)).toEqual(titles)
    expect(ui.asked).toEqual([])
  })

  it('a call the backend refuses (a date step that fails) rejects with its text; the page can send again', async () => {
    const page = pageOf('序时账', JOURNAL_TITLES, JOURNAL_TITLES)
    const refusing = uiOf({ invoke: () => Promise.reject('会计年度不能为空') })
    await expect(submitMapping(page, refusing)).rejects.toBe('会计年度不能为空')
    const ui = uiOf()
    expect(await submitMapping(page, ui)).toBe(true)
    expect(ui.calls[0][1].columns).toHaveLength(9)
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
    ['辅助明细账', 'year', 0, {}, '会计年度不能为空'],
    ['辅助明细账', 'year', null, {}, '会计年度不能为空'],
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

