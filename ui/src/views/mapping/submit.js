// "确定" on a mapping page, between the locking mask and the return to the file list: the checks,
// the outgoing copies with their derived columns, and the cleaning call.

import { toRaw } from 'vue'
import {
  appendAccountTypeColumns,
  appendDirectionColumn,
  appendVoucherTypeColumn,
  codeKeywords,
  hasDuplicateCodes,
  validateColumns,
} from './columns.js'
import { completeDateColumns, copyRows } from './dates.js'
import { PAGES } from './pages.js'

export const SUBMIT_FAILED = '处理数据时发生异常，请检查输入内容'

const CLEARING_FIELDS = ['year', 'account_num', 'account_name', 'before_num', 'after_num', 'column_name', 'keywords']
const NUMBER_FIELDS = new Set(['year', 'before_num', 'after_num'])

// The seven fields as they stand; an emptied number field goes as null.
export function outgoingClearing(clearing) {
  const out = {}
  for (const key of CLEARING_FIELDS) {
    const value = clearing[key]
    out[key] = NUMBER_FIELDS.has(key) && (value === undefined || Number.isNaN(value)) ? null : value
  }
  return out
}

// The text a failed submission shows.
export function failureText(error) {
  if (error === null || error === undefined || error === '') return SUBMIT_FAILED
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message || SUBMIT_FAILED
  return String(error)
}

// page: { sheetType, selectType, filePath, grid, columns, options, clearing, directionRows, checkbox,
//         setHighlight(on) }; ui: { toast(type, text), confirmDuplicates() -> Promise<boolean>,
// invoke(command, args) -> Promise }. Answers true once the backend has accepted the cleaning;
// false when a check or step ended the submission (its messages shown). The page's grid and
// descriptors are never changed, apart from the marks the checks set.
export async function submitMapping(page, ui) {
  const { sheetType, options, clearing } = page
  const member = PAGES[sheetType]
  const failed = validateColumns(page.columns, options)
  if (failed.length) {
    for (const message of failed) ui.toast('error', message)
    return false
  }

  const grid = toRaw(page.grid) || []
  const columns = page.columns.map((c) => ({ ...toRaw(c) }))
  // Rows are copied (once, each with room for the cells the steps append) only by a step that
  // changes them.
  let rows = grid
  const ownRows = () => (rows === grid ? (rows = copyRows(grid)) : rows)
  const codeIndex = columns.findIndex((c) => c.title === '科目编号')

  if (sheetType === '科目余额表') {
    if (hasDuplicateCodes(grid, codeIndex, clearing, codeKeywords(clearing)) && !(await ui.confirmDuplicates())) {
      ui.toast('warning', '您选择了手动处理，请先手动删除重复项，再重新开始')
      return false
    }
    if (!columns.some((c) => c.title === '借贷方向')) {
      if (!page.checkbox) {
        page.setHighlight(true)
        ui.toast('error', '科目余额表中无借贷方向，请自定义科目借贷方向，并勾选')
        return false
      }
      appendDirectionColumn(ownRows(), columns, codeIndex, toRaw(page.directionRows))
    }
  }
  if (sheetType === '序时账' || sheetType === '辅助明细账') {
    const dated = completeDateColumns(ownRows(), columns, toRaw(clearing), sheetType)
    if (!dated.ok) {
      ui.toast('error', dated.message)
      return false
    }
  }
  if (sheetType === '辅助科目余额表' || sheetType === '辅助明细账') appendAccountTypeColumns(ownRows(), columns, clearing)
  if (sheetType === '序时账' || sheetType === '辅助明细账') appendVoucherTypeColumn(ownRows(), columns)

  const args = { data: rows, columns, clearing: outgoingClearing(clearing), selectType: page.selectType }
  if (member.sendsFilePath) args.filePath = page.filePath
  await ui.invoke(member.command, args)
  return true
}
