// Proposes a mapping for a sheet that has no saved one: header row, column titles, rows to skip and,
// on the journal pages, the accounting year. Reads the descriptors, the option list and the sheet
// through a source, and returns a proposal the page applies (see applyProposal). A source answers
// the three questions detection asks of the rows: the header row, a few rows by index, and the
// first and last code rows. gridSource answers them from an array of rows; sheetSource from the
// sheet the backend holds, which finds them over every row by the same rules.
import { cellText } from './cells.js'

const BALANCE_WORDS = ['科目', '编', '余额']
const JOURNAL_WORDS = ['凭证', '科目', '借', '贷']

const BALANCE_FAILED = '自动设置表头失败，请确认样式是否正确后，根据具体情况选择对应内容'
const JOURNAL_FAILED = '自动设置表头失败，请根据具体情况选择对应内容'
const DROP_ROWS_FAILED = '自动设置清洗数据失败，请手动设置'

const BALANCE_PAIRS = {
  科目余额表: new Map([
    ['期初余额借方数', '期初余额贷方数'],
    ['借方发生额', '贷方发生额'],
    ['期末余额借方数', '期末余额贷方数'],
  ]),
  辅助科目余额表: new Map([
    ['期初借方', '期初贷方'],
    ['借方发生额', '贷方发生额'],
    ['期末借方', '期末贷方'],
  ]),
}
const JOURNAL_PAIRS = new Map([['借方发生额', '贷方发生额']])

function balanceRules(sheetType) {
  return [
    { test: (t) => t.includes('余额方向') || t.includes('期初方向'), title: '期初方向', label: '必选' },
    { test: (t) => t.includes('期末方向'), title: '期末方向', label: '有则选' },
    {
      test: (t) => t.includes('年初余额'),
      title: sheetType === '辅助科目余额表' ? '期初数' : '期初余额',
      label: '必选',
    },
    { test: (t) => t.includes('发生额'), title: '借方发生额', label: '必选' },
  ]
}

function journalRules(sheetType) {
  const dateLabel = sheetType === '辅助明细账' ? '必选' : '有则选'
  return [
    { test: (t) => t.includes('摘要') || t.includes('说明'), title: '业务说明', label: '必选' },
    { test: (t) => t.includes('凭证') && t.includes('号'), title: '凭证编号', label: '必选' },
    { test: (t) => t.includes('日期'), title: '记账时间', label: '必选', year: true },
    { test: (t) => t.includes('年初余额'), title: '期初余额', label: '必选' },
    { test: (t) => t.includes('年'), title: '会计年', label: dateLabel, year: true },
    { test: (t) => t.includes('月'), title: '会计月', label: dateLabel },
  ]
}

// First row at or after `from` in which every word stands inside some text cell; -1 when none does.
export function findHeaderRow(grid, words, from = 0) {
  const n = grid.length
  for (let r = from; r < n; r++) {
    const row = grid[r]
    if (row === undefined) continue
    let all = true
    for (const word of words) {
      let found = false
      for (let k = 0; k < row.length; k++) {
        const cell = row[k]
        if (typeof cell === 'string' && cell.includes(word)) {
          found = true
          break
        }
      }
      if (!found) {
        all = false
        break
      }
    }
    if (all) return r
  }
  return -1
}

// A code row: the code cell's text, as the page shows it and the cleaning reads it (blanks trimmed
// off, so an indented code is still a code), begins with four digits.
export function isCodeRow(row, column) {
  return /^\d{4}/.test(cellText(row[column]).replace(/^ +/, ''))
}

// First code row in [from, to) and last code row in [lastFrom, lastTo), each null when there is none.
function codeRowsIn(grid, column, from, to, lastFrom, lastTo) {
  let first = null
  let last = null
  for (let r = from; r < to; r++) {
    if (isCodeRow(grid[r], column)) {
      first = r
      break
    }
  }
  for (let r = lastTo - 1; r >= lastFrom; r--) {
    if (isCodeRow(grid[r], column)) {
      last = r
      break
    }
  }
  return { first, last }
}

// The source of an array of rows, answering at once.
export function gridSource(grid) {
  return {
    rowCount: grid.length,
    headerRow: (words) => findHeaderRow(grid, words),
    rows: (from, count) => grid.slice(from, from + count),
    codeRows: (column, from) => codeRowsIn(grid, column, from, grid.length, 0, grid.length),
  }
}

// The source of the held sheet (a createSheetRows object): what the first and last rows the page
// has decide is answered from them, the rest by the backend over the whole sheet; `ask(command,
// args)` calls it. A sheet that came whole with the event is read as an array.
export function sheetSource(sheetRows, ask) {
  const { head, tail, tailStart, rowCount, sheet } = sheetRows
  if (tailStart <= head.length) return gridSource(sheetRows.known())
  return {
    rowCount,
    async headerRow(words) {
      const r = findHeaderRow(head, words)
      return r >= 0 ? r : await ask('find_header_row', { sheet, words, from: head.length })
    },
    async rows(from, count) {
      if (from + count <= head.length) return head.slice(from, from + count)
      if (from >= tailStart) return tail.slice(from - tailStart, from - tailStart + count)
      return await ask('read_sheet_rows', { sheet, from, count })
    },
    async codeRows(column, from) {
      const local = codeRowsIn(head, column, from, head.length, 0, 0)
      const { last } = codeRowsIn(tail, column, 0, 0, 0, tail.length)
      if (local.first !== null && last !== null) return { first: local.first, last: tailStart + last }
      const found = await ask('find_code_rows', { sheet, column, from })
      return { first: found?.first ?? null, last: found?.last ?? null }
    },
  }
}

class WalkFailed extends Error {}

// Leading digits of the cell two rows below the header, as the year; NaN when it starts otherwise.
// `rows` are the header row and the two below it.
function yearBelow(rows, k) {
  const row = rows[2]
  if (!row) throw new WalkFailed()
  const match = /^ *(\d+)/.exec(cellText(row[k]))
  return match ? Number(match[1]) : NaN
}

// The left-to-right walk over the header cells; fills `proposal` as it goes and throws WalkFailed
// at the cell where it has to stop.
function walk(rows, columns, options, rules, pairs, proposal) {
  const header = rows[0]
  const remaining = options.slice()
  let last = ''
  const assign = (k, title, label, keep) => {
    proposal.columns[k] = { title, label }
    last = title
    if (!keep) {
      const i = remaining.findIndex((o) => o.value === title)
      if (i >= 0) remaining.splice(i, 1)
    }
  }
  const count = Math.min(header.length, columns.length)
  for (let k = 0; k < count; k++) {
    const cell = header[k]
    if (pairs.has(last)) {
      assign(k, pairs.get(last), '必选')
      continue
    }
    if (cell === null || cell === undefined) throw new WalkFailed()
    if (typeof cell !== 'string' || cell === '') continue
    const rule = rules.find((r) => r.test(cell))
    if (rule) {
      assign(k, rule.title, rule.label)
      if (rule.year) proposal.clearing.year = yearBelow(rows, k)
      continue
    }
    const chars = Array.from(cell)
    for (let len = 1; len <= chars.length; len++) {
      const prefix = chars.slice(0, len).join('')
      const candidates = remaining.filter((o) => o.value.includes(prefix))
      if (candidates.length === 0) {
        if (remaining.length === 0) throw new WalkFailed()
        assign(k, remaining[0].value, remaining[0].label, true)
        break
      }
      if (candidates.length === 1 || len === chars.length) {
        assign(k, candidates[0].value, candidates[0].label)
        break
      }
    }
  }
}

// Detection is written once as steps that ask the source ([method, ...args], or [property]) and
// get its answer back: run at once over an array, or awaited over the held sheet. A source that fails has its
// failure thrown at the step that asked.
function runNow(steps, source) {
  let step = steps.next()
  while (!step.done) {
    const [method, ...args] = step.value
    let answer
    try {
      answer = typeof source[method] === 'function' ? source[method](...args) : source[method]
    } catch (error) {
      step = steps.throw(error)
      continue
    }
    step = steps.next(answer)
  }
  return step.value
}

async function runAwaited(steps, source) {
  let step = steps.next()
  while (!step.done) {
    const [method, ...args] = step.value
    let answer
    try {
      answer = await (typeof source[method] === 'function' ? source[method](...args) : source[method])
    } catch (error) {
      step = steps.throw(error)
      continue
    }
    step = steps.next(answer)
  }
  return step.value
}

// Rows to skip: everything up to the first code row below the header, and everything after the last
// code row anywhere. A search that finds nothing proposes nothing for its field.
function* dropRowSteps(titles, headerRow) {
  const c = titles.indexOf('科目编号')
  if (c < 0) return {}
  const rowCount = yield ['rowCount']
  const { first, last } = yield ['codeRows', c, headerRow + 1]
  const proposed = {}
  if (first !== null) proposed.before_num = first
  if (last !== null) proposed.after_num = rowCount - 1 - last
  return proposed
}

export function detectDropRows(grid, titles, headerRow) {
  return runNow(dropRowSteps(titles, headerRow), gridSource(grid))
}

function titlesAfter(proposal, columns) {
  return columns.map((column, k) => (proposal.columns[k] ? proposal.columns[k].title : column.title))
}

function* walkSteps(headerRow, columns, options, rules, pairs, proposal, failure) {
  if (headerRow < 0) return
  const rows = yield ['rows', headerRow, 3]
  try {
    walk(rows, columns, options, rules, pairs, proposal)
  } catch {
    proposal.messages.push(failure)
  }
}

// 科目余额表 and 辅助科目余额表 pages.
function* balanceSteps(columns, options, sheetType) {
  const proposal = { columns: new Array(columns.length), clearing: {}, messages: [] }
  let headerRow = yield ['headerRow', BALANCE_WORDS]
  if (headerRow < 0 && sheetType === '辅助科目余额表' && (yield ['rowCount'])) headerRow = 0
  const pairs = BALANCE_PAIRS[sheetType] ?? BALANCE_PAIRS['科目余额表']
  yield* walkSteps(headerRow, columns, options, balanceRules(sheetType), pairs, proposal, detectionFailure(sheetType))
  Object.assign(proposal.clearing, yield* dropRowSteps(titlesAfter(proposal, columns), headerRow))
  return proposal
}

// 序时账 and 辅助明细账 pages.
function* journalSteps(columns, options, sheetType) {
  const proposal = { columns: new Array(columns.length), clearing: {}, messages: [] }
  const headerRow = yield ['headerRow', JOURNAL_WORDS]
  const rules = journalRules(sheetType)
  yield* walkSteps(headerRow, columns, options, rules, JOURNAL_PAIRS, proposal, detectionFailure(sheetType))
  try {
    Object.assign(proposal.clearing, yield* dropRowSteps(titlesAfter(proposal, columns), headerRow))
  } catch {
    proposal.messages.push({ type: 'error', text: DROP_ROWS_FAILED })
  }
  return proposal
}

const isJournalType = (sheetType) => sheetType === '序时账' || sheetType === '辅助明细账'

// The toast of a detection that could not be made, by page.
export function detectionFailure(sheetType) {
  return isJournalType(sheetType) ? { type: 'info', text: JOURNAL_FAILED } : { type: 'error', text: BALANCE_FAILED }
}

export function detectBalanceColumns(grid, columns, options, sheetType) {
  return runNow(balanceSteps(columns, options, sheetType), gridSource(grid))
}

export function detectJournalColumns(grid, columns, options, sheetType) {
  return runNow(journalSteps(columns, options, sheetType), gridSource(grid))
}

// The page's detection over any source; answers a promise of the proposal.
export function detectMapping(source, columns, options, sheetType) {
  const steps = (isJournalType(sheetType) ? journalSteps : balanceSteps)(columns, options, sheetType)
  return runAwaited(steps, source)
}
