// Proposes a mapping for a sheet that has no saved one: header row, column titles, rows to skip and,
// on the journal pages, the accounting year. Pure: reads the grid, descriptors and option list and
// returns a proposal the page applies (see applyProposal). Each step is a single pass over the rows.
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

// First row in which every word stands inside some text cell; -1 when none does.
export function findHeaderRow(grid, words) {
  const n = grid.length
  for (let r = 0; r < n; r++) {
    const row = grid[r]
    if (row === undefined) continue // not at hand on the page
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

class WalkFailed extends Error {}

// Leading digits of the cell two rows below the header, as the year; NaN when it starts otherwise.
function yearBelow(grid, headerRow, k) {
  const row = grid[headerRow + 2]
  if (!row) throw new WalkFailed()
  const match = /^ *(\d+)/.exec(cellText(row[k]))
  return match ? Number(match[1]) : NaN
}

// The left-to-right walk over the header cells; fills `proposal` as it goes and throws WalkFailed
// at the cell where it has to stop.
function walk(grid, headerRow, columns, options, rules, pairs, proposal) {
  const header = grid[headerRow]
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
      if (rule.year) proposal.clearing.year = yearBelow(grid, headerRow, k)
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

function codeText(value) {
  // The cleaning trims blanks off every cell, so an indented code is still a code.
  return cellText(value).replace(/^ +/, '')
}

// Rows to skip: everything up to the first code row below the header, and everything after the last
// code row anywhere. A search that finds nothing proposes nothing for its field; so does one that
// reaches rows the page does not have (`grid` may hold only the first and last rows).
export function detectDropRows(grid, titles, headerRow) {
  const c = titles.indexOf('科目编号')
  if (c < 0) return {}
  const isCode = (row) => /^\d{4}/.test(codeText(row[c]))
  const proposed = {}
  const n = grid.length
  for (let r = headerRow + 1; r < n; r++) {
    if (grid[r] === undefined) break
    if (isCode(grid[r])) {
      proposed.before_num = r
      break
    }
  }
  for (let r = n - 1; r >= 0; r--) {
    if (grid[r] === undefined) break
    if (isCode(grid[r])) {
      proposed.after_num = n - 1 - r
      break
    }
  }
  return proposed
}

function titlesAfter(proposal, columns) {
  return columns.map((column, k) => (proposal.columns[k] ? proposal.columns[k].title : column.title))
}

function runWalk(grid, headerRow, columns, options, rules, pairs, proposal, failure) {
  if (headerRow < 0) return
  try {
    walk(grid, headerRow, columns, options, rules, pairs, proposal)
  } catch {
    proposal.messages.push(failure)
  }
}

// 科目余额表 and 辅助科目余额表 pages.
export function detectBalanceColumns(grid, columns, options, sheetType) {
  const proposal = { columns: new Array(columns.length), clearing: {}, messages: [] }
  let headerRow = findHeaderRow(grid, BALANCE_WORDS)
  if (headerRow < 0 && sheetType === '辅助科目余额表' && grid.length) headerRow = 0
  const pairs = BALANCE_PAIRS[sheetType] ?? BALANCE_PAIRS['科目余额表']
  const failure = { type: 'error', text: BALANCE_FAILED }
  runWalk(grid, headerRow, columns, options, balanceRules(sheetType), pairs, proposal, failure)
  Object.assign(proposal.clearing, detectDropRows(grid, titlesAfter(proposal, columns), headerRow))
  return proposal
}

// 序时账 and 辅助明细账 pages.
export function detectJournalColumns(grid, columns, options, sheetType) {
  const proposal = { columns: new Array(columns.length), clearing: {}, messages: [] }
  const headerRow = findHeaderRow(grid, JOURNAL_WORDS)
  const failure = { type: 'info', text: JOURNAL_FAILED }
  runWalk(grid, headerRow, columns, options, journalRules(sheetType), JOURNAL_PAIRS, proposal, failure)
  try {
    Object.assign(proposal.clearing, detectDropRows(grid, titlesAfter(proposal, columns), headerRow))
  } catch {
    proposal.messages.push({ type: 'error', text: DROP_ROWS_FAILED })
  }
  return proposal
}
