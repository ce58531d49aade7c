// The column descriptors of a mapping page, the rule of its header selects, the checks that gate
// a submission.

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

// The table's rows: row i is { id: i }; its cells are read from the sheet's rows when drawn. The
// table reads only the rows in view, so none is made up front.
export function buildTableRows(rowCount) {
  return new Proxy(new Array(rowCount), {
    get(target, key, receiver) {
      if (typeof key === 'string') {
        const index = key.length && key.length < 10 && key.charCodeAt(0) >= 48 && key.charCodeAt(0) <= 57 ? Number(key) : NaN
        if (Number.isInteger(index) && index < target.length && String(index) === key) return { id: index }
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
