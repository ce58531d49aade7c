// The vocabulary of the header selects: per sheet type and, on the balance pages, per layout.
// The order matters: it is the order of every select, of the missing-column message and of the
// header detection.

const NA = { value: '不适用', label: '其他' }
const must = (value) => ({ value, label: '必选' })
const may = (value) => ({ value, label: '有则选' })
const list = (...entries) => Object.freeze([NA, ...entries].map((e) => Object.freeze(e)))

const BALANCE = {
  余额分借贷两列: list(
    must('科目编号'), must('科目名称'), may('借贷方向'), must('期初余额借方数'), must('期初余额贷方数'),
    must('借方发生额'), must('贷方发生额'), must('期末余额借方数'), must('期末余额贷方数')),
  余额以借贷列反应方向: list(
    must('科目编号'), must('科目名称'), may('借贷方向'), must('期初方向'), must('期初余额'),
    must('借方发生额'), must('贷方发生额'), may('期末方向'), must('期末余额')),
  余额以正负反应借贷方向: list(
    must('科目编号'), must('科目名称'), may('借贷方向'), must('期初数'), must('借方发生额'),
    must('贷方发生额'), must('期末数')),
}

const AUXILIARY = {
  余额分借贷两列: list(
    must('科目编号'), must('科目名称'), must('核算项目编号'), must('核算项目名称'), may('借贷方向'),
    must('期初借方'), must('期初贷方'), must('借方发生额'), must('贷方发生额'), must('期末借方'), must('期末贷方')),
  余额以借贷列反应方向: list(
    must('科目编号'), must('科目名称'), must('核算项目编号'), must('核算项目名称'), may('借贷方向'),
    must('期初方向'), must('期初数'), must('借方发生额'), must('贷方发生额'), may('期末方向'), must('期末数')),
  余额以正负反应借贷方向: list(
    must('科目编号'), must('科目名称'), must('核算项目编号'), must('核算项目名称'), may('借贷方向'),
    must('期初数'), must('借方发生额'), must('贷方发生额'), must('期末数')),
}

const JOURNAL_HEAD = [may('记账时间'), may('会计年'), may('会计月'), { value: '会计日', label: '其他' },
  may('凭证种类'), must('凭证编号'), may('编号'), must('业务说明'), must('科目编号')]

const VOUCHER = list(...JOURNAL_HEAD, must('科目名称'), must('借方发生额'), must('贷方发生额'))
const SUBSIDIARY = list(...JOURNAL_HEAD, may('科目名称'), must('核算项目ID'), must('核算项目名称'),
  must('借方发生额'), must('贷方发生额'))

// A layout other than the first two takes the list of 余额以正负反应借贷方向.
function byLayout(lists, selectType) {
  return selectType === '余额分借贷两列' || selectType === '余额以借贷列反应方向' ? lists[selectType] : lists.余额以正负反应借贷方向
}

export function optionList(sheetType, selectType) {
  switch (sheetType) {
    case '科目余额表':
      return byLayout(BALANCE, selectType)
    case '辅助科目余额表':
      return byLayout(AUXILIARY, selectType)
    case '序时账':
      return VOUCHER
    case '辅助明细账':
      return SUBSIDIARY
    default:
      throw new Error(`unknown sheet type ${sheetType}`)
  }
}

export function labelOf(options, value) {
  return options.find((o) => o.value === value)?.label
}

export const DEFAULT_CLEARING = Object.freeze({
  year: 2022,
  account_num: '1000',
  account_name: '客商辅助',
  before_num: 0,
  after_num: 0,
  column_name: '',
  keywords: '',
})

export function defaultClearing() {
  return { ...DEFAULT_CLEARING }
}

const DIRECTIONS = ['借', '贷', '贷', '贷', '借', '贷', '借', '贷', '借']

// The direction of an account by the first digit of its code, "1" to "9".
export function defaultDirectionRows() {
  return DIRECTIONS.map((borrowing, i) => ({ first_num: String(i + 1), borrowing }))
}
