// The mapping saved for a sheet type and first row: signature, lookup, save, and applying proposals.
import { ElMessage } from 'element-plus'
import { invoke } from '../../shell/core.js'
import { cellText } from './cells.js'

export { cellText, numberText } from './cells.js'

const BALANCE_TYPES = new Set(['科目余额表', '辅助科目余额表'])

// The clearing fields each page takes back from a saved mapping.
const RESTORED_CLEARING = {
  科目余额表: ['before_num', 'after_num', 'column_name', 'keywords'],
  序时账: ['year', 'before_num', 'after_num', 'column_name', 'keywords'],
  辅助科目余额表: ['account_num', 'account_name', 'before_num', 'after_num', 'column_name', 'keywords'],
  辅助明细账: ['year', 'before_num', 'after_num', 'column_name', 'keywords'],
}

// Journal pages have no direction table; they store these two rows.
const JOURNAL_DIRECTIONS = [
  { first_num: '1', borrowing: '借' },
  { first_num: '2', borrowing: '贷' },
]

const has = (object, key) => object !== null && typeof object === 'object' && Object.hasOwn(object, key)

export function buildSignature(grid) {
  return grid.length ? grid[0].map(cellText).join('|') : ''
}

// The proposal a saved mapping makes on a page with `columnCount` descriptors; fields the mapping
// lacks leave the page's own value.
export function savedMappingProposal(saved, sheetType, columnCount) {
  const proposal = { columns: new Array(columnCount), clearing: {}, messages: [] }
  if (Array.isArray(saved.columns)) {
    const n = Math.min(columnCount, saved.columns.length)
    for (let p = 0; p < n; p++) {
      const stored = saved.columns[p]
      const entry = {}
      if (has(stored, 'title')) entry.title = stored.title
      if (has(stored, 'label')) entry.label = stored.label
      if (Object.keys(entry).length) proposal.columns[p] = entry
    }
  }
  if (has(saved, 'clearing')) {
    for (const key of RESTORED_CLEARING[sheetType] ?? []) {
      if (has(saved.clearing, key)) proposal.clearing[key] = saved.clearing[key]
    }
  }
  if (BALANCE_TYPES.has(sheetType)) {
    if (Array.isArray(saved.borrowing)) {
      proposal.directions = new Array(9)
      for (let p = 0; p < 9 && p < saved.borrowing.length; p++) {
        if (has(saved.borrowing[p], 'borrowing')) proposal.directions[p] = saved.borrowing[p].borrowing
      }
    }
    if (has(saved, 'checkbox')) proposal.checkbox = saved.checkbox
  }
  return proposal
}

// Looks up the mapping saved under the sheet type and signature; null when there is none or the
// lookup failed (the page then detects).
export async function restoreSavedMapping(signature, sheetType, columnCount) {
  let answer
  try {
    answer = await invoke('get_config', { signature, sheetType })
  } catch {
    return null
  }
  if (!Array.isArray(answer) || answer[0] !== 200 || answer[1] === null || typeof answer[1] !== 'object') return null
  return savedMappingProposal(answer[1], sheetType, columnCount)
}

const SAVE_DONE = '保存配置成功！'
const SAVE_FAILED = '保存配置失败'

// "保存为默认设置". The backend answers null once the mapping is stored, or [202, message] when
// it could not store it; the toast waits for that answer, so that no success follows a failed
// save. Never rejects: the page does not await it.
export async function saveMapping({ signature, sheetType, columns, clearing, directionRows, checkbox }) {
  const balance = BALANCE_TYPES.has(sheetType)
  const borrowing = balance
    ? (directionRows ?? []).map((row) => ({ first_num: row.first_num, borrowing: row.borrowing }))
    : JOURNAL_DIRECTIONS.map((row) => ({ ...row }))
  let failure = null
  try {
    const answer = await invoke('save_config', {
      signature,
      sheetType,
      columns: columns.map((column) => ({ ...column })),
      clearing: { ...clearing },
      borrowing,
      checkbox: balance ? !!checkbox : false,
    })
    if (Array.isArray(answer) && answer[0] === 202) failure = answer[1] ? String(answer[1]) : SAVE_FAILED
  } catch (error) {
    // A refused call stored nothing either.
    const text = error === null || error === undefined ? '' : String(error)
    failure = text ? `${SAVE_FAILED}：${text}` : SAVE_FAILED
  }
  if (failure) ElMessage.error(failure)
  else ElMessage.success(SAVE_DONE)
}

// Writes a proposal (restore or detection) into the page: titles and labels of descriptors, the
// clearing fields, and on balance pages the direction rows and the checkbox. Answers the toasts to show.
export function applyProposal(proposal, { columns, clearing, directionRows, setCheckbox }) {
  proposal.columns.forEach((entry, i) => {
    if (!entry || !columns[i]) return
    if (has(entry, 'title')) columns[i].title = entry.title
    if (has(entry, 'label')) columns[i].label = entry.label
  })
  Object.assign(clearing, proposal.clearing)
  if (proposal.directions && directionRows) {
    proposal.directions.forEach((borrowing, p) => {
      if (borrowing !== undefined && directionRows[p]) directionRows[p].borrowing = borrowing
    })
  }
  if (proposal.checkbox !== undefined && setCheckbox) setCheckbox(proposal.checkbox)
  return proposal.messages
}
