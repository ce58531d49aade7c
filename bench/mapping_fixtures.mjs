// Generated sheets and the timed runs of the mapping benchmarks; kept free of imports so that the
// window benchmark runs the same text inside the page.

// dense: every line carries its date and number (the auxiliary ledger does not carry them down).
export function journalGrid(rows, { dateColumn = true, header = true, dense = false } = {}) {
  const width = dateColumn ? 7 : 9
  const grid = new Array(rows)
  const title = new Array(width).fill(null)
  title[0] = '序时账'
  grid[0] = title
  grid[1] = !header
    ? Array.from({ length: width }, (_, k) => 'c' + k)
    : dateColumn
      ? ['日期', '凭证字号', '摘要', '科目编码', '科目名称', '借方金额', '贷方金额']
      : ['会计年', '会计月', '会计日', '凭证号', '摘要', '科目编码', '科目名称', '借方', '贷方']
  let voucher = 0
  for (let r = 2; r < rows - 1; r++) {
    // Two lines per voucher; the second carries neither date nor number, as many exports do.
    const first = dense || r % 2 === 0
    if (r % 2 === 0) voucher++
    const month = 1 + (Math.floor(r / 83334) % 12)
    const day = 1 + (r % 28)
    const code = first ? '1002' + String(r % 100).padStart(2, '0') : '  6001'
    const amount = (r % 9973) + 0.5
    grid[r] = dateColumn
      ? [
          first ? `2023-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}` : null,
          first ? '记-' + voucher : null,
          '收到货款',
          code,
          '银行存款',
          first ? amount : 0,
          first ? 0 : amount,
        ]
      : [first ? 2023 : null, first ? month : null, first ? day : null, first ? voucher : null, '收到货款', code, '银行存款', first ? amount : 0, first ? 0 : amount]
  }
  const total = new Array(width).fill(null)
  total[dateColumn ? 2 : 4] = '合计'
  grid[rows - 1] = total
  return grid
}

export function balanceGrid(rows) {
  const grid = new Array(rows)
  grid[0] = ['科目余额表', null, null, null, null, null, null, null]
  grid[1] = ['科目编码', '科目名称', '期初余额', null, '本期发生额', null, '期末余额', null]
  for (let r = 2; r < rows - 1; r++) grid[r] = [String(1001 + r), '科目' + r, r, 0, 1, 1, r, 0]
  grid[rows - 1] = ['合计', null, 1, 1, 1, 1, 1, 1]
  return grid
}

export function descriptors(grid) {
  return grid[0].map((v, k) => ({ dataKey: k, title: v, label: '', width: 160, background: '#efefef', padding: 0, repeat: false }))
}

const list = (text) =>
  text.split(' ').map((e) => ({ value: e.slice(0, -1), label: { M: '必选', O: '有则选', X: '其他' }[e.slice(-1)] }))
export const JOURNAL_OPTIONS = list('不适用X 记账时间O 会计年O 会计月O 会计日X 凭证种类O 凭证编号M 编号O 业务说明M 科目编号M 科目名称M 借方发生额M 贷方发生额M')
export const BALANCE_OPTIONS = list('不适用X 科目编号M 科目名称M 借贷方向O 期初余额借方数M 期初余额贷方数M 借方发生额M 贷方发生额M 期末余额借方数M 期末余额贷方数M')


function best(run, repeat) {
  let ms = Infinity
  for (let i = 0; i < repeat; i++) {
    const t = performance.now()
    run()
    ms = Math.min(ms, performance.now() - t)
  }
  return ms
}

// Answers [label, best of `repeat` in ms] for each figure; `api` holds the page's functions.
export function measure(api, rows, repeat = 3) {
  const figures = []
  const add = (label, ms) => figures.push([label, ms])
  let grid = journalGrid(rows)
  const cols = descriptors(grid)
  const proposal = api.detectJournalColumns(grid, cols, JOURNAL_OPTIONS, '序时账')
  if (proposal.clearing.before_num !== 2 || proposal.clearing.after_num !== 1) throw new Error('unexpected detection')
  add('detectJournalColumns, title line above the header', best(() => api.detectJournalColumns(grid, cols, JOURNAL_OPTIONS, '序时账'), repeat))
  add('detectBalanceColumns on it (no header row: full scan)', best(() => api.detectBalanceColumns(grid, cols, BALANCE_OPTIONS, '科目余额表'), repeat))
  grid = null

  grid = journalGrid(rows, { header: false })
  add('detectJournalColumns, no header row (full scan)', best(() => api.detectJournalColumns(grid, descriptors(grid), JOURNAL_OPTIONS, '序时账'), repeat))
  grid = null

  grid = balanceGrid(rows)
  add('detectBalanceColumns, balance sheet', best(() => api.detectBalanceColumns(grid, descriptors(grid), BALANCE_OPTIONS, '科目余额表'), repeat))
  return figures
}
