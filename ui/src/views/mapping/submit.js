// "确定" on a mapping page, between the locking mask and the return to the file list: the checks
// and the cleaning call.

import { toRaw } from 'vue'
import { validateColumns } from './columns.js'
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

// page: { sheetType, selectType, filePath, sheet, columns, options, clearing, directionRows, checkbox,
//         setHighlight(on) }; ui: { toast(type, text), confirmDuplicates() -> Promise<boolean>,
// ask(command, args) -> Promise, invoke(command, args) -> Promise (the cleaning call) }. The sheet
// is the one the backend holds; the backend appends the derived columns to its own copy
// (src/utils/mapping/derived_columns; posting dates and months in src/utils/mapping/dates) and
// refuses the call with the message of a step that fails. Answers true once the backend has
// accepted the cleaning; false when a check ended the submission (its messages shown). The page's
// descriptors are never changed, apart from the marks the checks set.
export async function submitMapping(page, ui) {
  const { sheetType, options, clearing } = page
  const member = PAGES[sheetType]
  const failed = validateColumns(page.columns, options)
  if (failed.length) {
    for (const message of failed) ui.toast('error', message)
    return false
  }

  const columns = page.columns.map((c) => ({ ...toRaw(c) }))
  const outgoing = outgoingClearing(toRaw(clearing))
  const args = { sheet: page.sheet, columns, clearing: outgoing, selectType: page.selectType }

  if (sheetType === '科目余额表') {
    const codeIndex = columns.findIndex((c) => c.title === '科目编号')
    const repeated = await ui.ask('has_duplicate_codes', { sheet: page.sheet, codeIndex, clearing: outgoing })
    if (repeated && !(await ui.confirmDuplicates())) {
      ui.toast('warning', '您选择了手动处理，请先手动删除重复项，再重新开始')
      return false
    }
    if (!columns.some((c) => c.title === '借贷方向')) {
      if (!page.checkbox) {
        page.setHighlight(true)
        ui.toast('error', '科目余额表中无借贷方向，请自定义科目借贷方向，并勾选')
        return false
      }
      args.directionRows = toRaw(page.directionRows).map((r) => ({ first_num: r.first_num, borrowing: r.borrowing }))
    }
  }
  if (member.sendsFilePath) args.filePath = page.filePath
  await ui.invoke(member.command, args)
  return true
}
