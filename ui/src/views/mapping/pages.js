// What the four mapping pages differ in; everything else is one design (MappingPage.vue).

const FILTER_ROWS = [['before_num', 'after_num'], ['column_name', 'keywords']]

export const PAGES = Object.freeze({
  科目余额表: {
    dataEvent: 'balance_data',
    command: 'cleaning_balance',
    rowPitch: 24,
    fieldRows: FILTER_ROWS,
    yearLabel: '',
    narrowKeywords: true,
    directionTableHeight: 100,
    sendsFilePath: false,
  },
  序时账: {
    dataEvent: 'voucher_data',
    command: 'cleaning_chronological',
    rowPitch: 24,
    fieldRows: [['year'], ...FILTER_ROWS],
    yearLabel: '会计年度',
    narrowKeywords: false,
    directionTableHeight: 0,
    sendsFilePath: true,
  },
  辅助科目余额表: {
    dataEvent: 'auxiliary_data',
    command: 'cleaning_auxiliary',
    rowPitch: 30,
    fieldRows: [['account_num', 'account_name'], ...FILTER_ROWS],
    yearLabel: '',
    narrowKeywords: true,
    directionTableHeight: 110,
    sendsFilePath: true,
  },
  辅助明细账: {
    dataEvent: 'subsidiary_data',
    command: 'cleaning_subsidiary',
    rowPitch: 24,
    fieldRows: [['year'], ['account_num', 'account_name'], ...FILTER_ROWS],
    yearLabel: ' 会计年度',
    narrowKeywords: false,
    directionTableHeight: 0,
    sendsFilePath: true,
  },
})

export const isBalancePage = (sheetType) => sheetType === '科目余额表' || sheetType === '辅助科目余额表'

export const FIELDS = Object.freeze({
  year: { label: '会计年度', tooltip: '设置序时账所在的会计年度' },
  account_num: {
    label: '核算项目类型编号',
    tooltip: '设置核算类型编号，如：1000，表示客商,多种核算设置不同的编号和名称,必须与辅助科目明细账设置一一对应',
  },
  account_name: { label: '核算项目类型名称', tooltip: '设置核算项目名称，如:客商，必须与辅助科目明细账设置一一对应' },
  before_num: { label: '剔除前多少行', tooltip: '从前往后剔除前多少行' },
  after_num: { label: '剔除后多少行', tooltip: '从后往前剔除后多少行' },
  column_name: { label: '剔除某数据列', tooltip: '请选择需要剔除的列名,只支持单列' },
  keywords: { label: '包含关键字的行', tooltip: '多个关键字请用#分隔，注意：只要包含有关键字的行均会被剔除!' },
})

const isBlank = (v) => v === null || v === undefined || v === '' || Number.isNaN(v)

function rule(trigger, failure) {
  return {
    trigger,
    validator: (_rule, value, callback) => {
      const message = failure(value)
      callback(message ? new Error(message) : undefined)
    },
  }
}

function required(trigger, message) {
  return rule(trigger, (v) => (isBlank(v) ? message : ''))
}

// The inline rules of the parameter card; they only mark the fields, the submit does not run them.
export function fieldRules(sheetType, clearing) {
  const journal = {
    year: [
      // The message only: the date columns still take 0 as a year.
      rule('change', (v) => (isBlank(v) || v === 0 ? '会计年度不能为空' : '')),
      rule('change', (v) => (!isBlank(v) && v !== 0 && !/^\d{4}$/.test(String(v)) ? '必须为年度数字' : '')),
    ],
    column_name: [rule('change', (v) => (isBlank(v) && !isBlank(clearing.keywords) ? '剔除某数据列不能为空' : ''))],
    keywords: [rule('blur', (v) => (isBlank(v) && !isBlank(clearing.column_name) ? '删除关键字不能为空' : ''))],
  }
  switch (sheetType) {
    case '序时账':
      return journal
    case '辅助明细账':
      return {
        ...journal,
        account_num: [required('blur', '核算项目类型编号不能为空，必须与辅助余额表一致')],
        account_name: [required('blur', '核算项目类型名称不能为空，必须与辅助余额表一致')],
      }
    case '辅助科目余额表':
      return {
        account_num: [required('blur', '请输入项目类型编号')],
        account_name: [required('blur', '请输入项目项目类型名称')],
      }
    default:
      return {}
  }
}
