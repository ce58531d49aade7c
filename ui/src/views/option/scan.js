import { isSheetType } from './types.js'

const rowKey = (row) => `${row.file_path}|${row.sheet_name}`

// The rows of a new scan: a workbook and sheet listed before keeps the type chosen for it; one
// new to the list starts with the type the scan recognised, recorded as a choice would be. A row
// the scan did not recognise records nothing over a type recorded for its workbook: that type
// names the table an earlier cleaning left in the store, which a later change must still clear.
export function mergeScan(previousRows, listed, prevValueMap) {
  const chosen = new Map(previousRows.map((row) => [rowKey(row), row.sheet_type]))
  return listed.map((entry) => {
    const row = { ...entry }
    if (chosen.has(rowKey(row))) {
      row.sheet_type = chosen.get(rowKey(row))
    } else {
      row.sheet_type = isSheetType(entry.sheet_type) ? entry.sheet_type : ''
      if (row.sheet_type || !isSheetType(prevValueMap[row.file_path])) prevValueMap[row.file_path] = row.sheet_type
    }
    return row
  })
}

// What the page shows after a scan: the rows, and a toast, an error box or nothing.
// `answer` is the command's answer; `rejection` is set instead when the call was rejected.
export function scanOutcome(previousRows, prevValueMap, { answer, rejection }) {
  if (rejection !== undefined) {
    const text = rejection === null || rejection === undefined ? '' : String(rejection)
    return { rows: [], notice: { kind: 'toast', type: 'error', message: `未获取到文件信息，请检查。${text}` } }
  }
  const [status, listed, message] = Array.isArray(answer) ? answer : []
  if (status === 200 || status === 202) {
    const rows = mergeScan(previousRows, Array.isArray(listed) ? listed : [], prevValueMap)
    const notice = status === 202 ? { kind: 'toast', type: 'warning', message: String(message ?? '') } : null
    return { rows, notice }
  }
  return { rows: [], notice: { kind: 'box', title: '发生错误！', message: String(message ?? ''), button: '返回' } }
}
