// The target types of the file list and what choosing one means.

export const SHEET_TYPES = ['科目余额表', '序时账', '辅助科目余额表', '辅助明细账']

export const TYPE_ROUTES = {
  科目余额表: '/balance',
  序时账: '/voucher',
  辅助科目余额表: '/auxiliary',
  辅助明细账: '/subsidiary',
}

// Words in a path that suggest another type than the one chosen.
export const TYPE_KEYWORDS = {
  科目余额表: ['序时账', '辅助科目'],
  序时账: ['科目余额表', '辅助科目余额', '明细账'],
  辅助科目余额表: ['序时账', '明细账'],
  辅助明细账: ['序时账', '科目余额表'],
}

export function isSheetType(value) {
  return SHEET_TYPES.includes(value)
}

// Plain substring test on the whole path, folders included.
export function suggestsOtherType(filePath, type) {
  return (TYPE_KEYWORDS[type] ?? []).some((word) => String(filePath).includes(word))
}

// What a row's new select value means, given the type recorded for its file before:
// `warn` the keyword warning, `announce` the "type changed" notice, `clear` the type whose
// stored table must go (or null), `record` the value to record.
export function typeChange(recorded, filePath, value) {
  const chosen = isSheetType(value)
  const old = isSheetType(recorded) ? recorded : null
  const changed = old !== null && old !== value
  return {
    warn: chosen && suggestsOtherType(filePath, value),
    announce: changed && chosen,
    clear: changed ? old : null,
    record: chosen ? value : '',
  }
}

// The generation rule on the recorded types: the message of the first failing check, or null.
export function generationRefusal(recordedTypes) {
  const types = new Set(Object.values(recordedTypes))
  if (!types.has('科目余额表')) return '科目余额表未检查到设置，请先设置对应关系！'
  if (!types.has('序时账')) return '序时账未检查到设置，请先设置对应关系！'
  if (types.has('辅助科目余额表') !== types.has('辅助明细账')) {
    return '辅助科目余额表、辅助明细账未检查到设置，必须同时存在或不存在，请先设置对应关系！'
  }
  return null
}
