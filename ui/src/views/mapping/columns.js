// The column descriptors of a mapping page, the rule of its header selects, the checks that gate
// a submission and the columns that a submission appends to its outgoing copies.
// Grids are plain arrays of rows (never reactive: whole-grid passes run over up to a million rows).

import { cellText } from './dates.js'
import { labelOf } from './options.js'

export const COLUMN_WIDTH = 160
const BACKGROUND = '#efefef'

// One descriptor per cell of row 0; the title starts as the cell itself.
export function buildColumns(grid) {
  if (!grid.length) return []
  return grid[0].map((cell, dataKey) => ({
    dataKey,
    title: cell,
    label: '',
    width: COLUMN_WIDTH,
    background: BACKGROUND,
    padding: 0,
    repeat: false,
  }))
}

// The table's rows: row i is { id: i, 0: cell, 1: cell, ... }. The table reads only the rows in
// view, so they are made when read instead of a million objects up front.
export function buildTableRows(grid) {
  const rowAt = (i) => {
    const cells = grid[i]
    const row = { id: i }
    for (let k = 0; k < cells.length; k++) row[k] = cells[k]
    return row
  }
  return new Proxy(grid, {
    get(target, key, receiver) {
      if (typeof key === 'string') {
        const index = key.length && key.length < 10 && key.charCodeAt(0) >= 48 && key.charCodeAt(0) <= 57 ? Number(key) : NaN
        if (Number.isInteger(index) && index < target.length && String(index) === key) return rowAt(index)
      }
      return Reflect.get(target, key, receiver)
    },
  })
}

// The kept range: rows [first, end) are cleaned, the others skipped (and greyed).
export function keptRange(rowCount, clearing) {
  const first = Number(clearing.before_num) || 0
  const last = Number(clearing.after_num) || 0
  return { first, end: rowCount - last }
}

// A header select picked `value` (or was cleared: value empty) in `column`.
export function onTitleChange(columns, options, value, column) {
  column.label = value ? labelOf(options, value) : undefined
  column.repeat = false
  if (!value) return
  const first = options[0]
  for (const other of columns) {
    if (other !== column && other.title === value) {
      other.title = first.value
      other.label = first.label
      other.repeat = false
    }
  }
}

const isEmptyTitle = (title) => title === null || title === undefined || title === ''

// Checks a to d in order. Sets `repeat` on the columns that c and d find; answers the messages
// (error toasts) of the first check that fails, or none when the mapping passes.
export function validateColumns(columns, options) {
  if (columns.some((c) => isEmptyTitle(c.title))) return ['请将表格表头选择完整，不能为空']

  const titles = new Set(columns.map((c) => c.title))
  const missing = options.filter((o) => o.label === '必选' && !titles.has(o.value)).map((o) => o.value)
  if (missing.length) return ['表头必须包含：' + missing.join('、')]

  const byTitle = new Map()
  for (const column of columns) {
    if (column.title === '不适用') continue
    const same = byTitle.get(column.title)
    if (same) same.push(column)
    else byTitle.set(column.title, [column])
  }
  let repeated = false
  for (const same of byTitle.values()) {
    if (same.length < 2) continue
    repeated = true
    for (const column of same) column.repeat = true
  }
  if (repeated) return ['存在除‘不适用’之外的多个相同表头, 请重新选择']

  const values = new Set(options.map((o) => o.value))
  const messages = []
  for (const column of columns) {
    if (!values.has(column.title)) {
      column.repeat = true
      messages.push('表头存在非选择内容！')
    }
  }
  return messages
}

// The keywords that exempt a row from the duplicate-code check.
export function codeKeywords(clearing) {
  if (clearing.column_name !== '科目编号' || clearing.keywords === '') return []
  return String(clearing.keywords).split('#')
}

const hasValue = (cell) => cell !== null && cell !== undefined
const cellKey = (cell) => (hasValue(cell) ? typeof cell + ':' + String(cell) : 'null')

// Whether a row of the kept range that no keyword exempts repeats the code of another row of it.
export function hasDuplicateCodes(grid, codeIndex, clearing, keywords) {
  const { first, end } = keptRange(grid.length, clearing)
  if (first >= end) return false
  const count = new Map()
  for (let i = Math.max(first, 0); i < end; i++) {
    const key = cellKey(grid[i][codeIndex])
    count.set(key, (count.get(key) || 0) + 1)
  }
  for (let i = Math.max(first, 0); i < end; i++) {
    const cell = grid[i][codeIndex]
    if (hasValue(cell)) {
      const text = cellText(cell)
      if (keywords.some((k) => text.includes(k))) continue
    }
    if (count.get(cellKey(cell)) > 1) return true
  }
  return false
}

// A descriptor for a column that a submission appends to its outgoing copy.
export function appendDescriptor(columns, title, label) {
  columns.push({ dataKey: columns.length + 1, title, label, width: COLUMN_WIDTH, background: BACKGROUND, padding: 0 })
}

// The custom direction of an account code by its first digit "1" to "9", else the empty text.
// `directions` maps first_num to borrowing.
export function directionOf(code, directions) {
  if (!hasValue(code)) return ''
  const first = cellText(code).charAt(0)
  return first >= '1' && first <= '9' ? (directions.get(first) ?? '') : ''
}

export function appendDirectionColumn(rows, columns, codeIndex, directionRows) {
  const directions = new Map(directionRows.map((r) => [r.first_num, r.borrowing]))
  for (const row of rows) row.push(directionOf(row[codeIndex], directions))
  appendDescriptor(columns, '借贷方向', '必选')
}

export function appendAccountTypeColumns(rows, columns, clearing) {
  for (const row of rows) row.push(clearing.account_num, clearing.account_name)
  appendDescriptor(columns, '核算项目类型编号', '必选')
  appendDescriptor(columns, '核算项目类型名称', '必选')
}

export function appendVoucherTypeColumn(rows, columns) {
  if (columns.some((c) => typeof c.title === 'string' && c.title.includes('凭证种类'))) return
  for (const row of rows) row.push('记账凭证')
  appendDescriptor(columns, '凭证种类', '有则选')
}
