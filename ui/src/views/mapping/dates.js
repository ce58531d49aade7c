// Derives the journal date columns a sheet lacks (会计年, 会计月, 记账时间) on the submission's
// outgoing copies of the grid and descriptors; on the 序时账 page it also fills empty date and
// voucher-number cells from the nearest filled cell above.

// Shortest round-trip decimal text; JavaScript switches to exponent form outside 1e-7..1e21,
// which is not a decimal text, so those are written out in full.
export function numberText(n) {
  const text = String(n)
  if (!/e/i.test(text)) return text
  const [mantissa, exponentText] = text.split(/e/i)
  const exponent = Number(exponentText)
  const negative = mantissa.startsWith('-')
  const [whole, fraction = ''] = mantissa.replace('-', '').split('.')
  const digits = whole + fraction
  const point = whole.length + exponent
  let plain
  if (point <= 0) plain = '0.' + '0'.repeat(-point) + digits
  else if (point >= digits.length) plain = digits + '0'.repeat(point - digits.length)
  else plain = digits.slice(0, point) + '.' + digits.slice(point)
  return (negative ? '-' : '') + plain
}

// One cell as text: empty as the empty text, numbers in shortest round-trip form, truth values as words.
export function cellText(value) {
  if (value === null || value === undefined) return ''
  if (typeof value === 'number') return numberText(value)
  return String(value)
}


// The submission's copy of the grid rows, each with room for `spare` more cells: the derived
// columns are then pushed without growing a million rows one by one.
export function copyRows(grid, spare = 6) {
  const n = grid.length
  const out = new Array(n)
  for (let r = 0; r < n; r++) {
    const row = grid[r]
    const width = row.length
    const copy = new Array(width + spare)
    for (let k = 0; k < width; k++) copy[k] = row[k]
    copy.length = width
    out[r] = copy
  }
  return out
}

// Text form inside a built text: as cellText, but an empty cell reads "null".
function partText(value) {
  return value === null || value === undefined ? 'null' : cellText(value)
}

const MONTH = /(\d{4})[-/]?(\d{2})[-/]?(\d{2})/
const TWO_DIGITS = Array.from({ length: 100 }, (_, i) => String(i).padStart(2, '0'))

const digitAt = (text, i) => {
  const c = text.charCodeAt(i)
  return c >= 48 && c <= 57
}
const separatorAt = (text, i) => {
  const c = text.charCodeAt(i)
  return c === 45 || c === 47
}

// The month group of MONTH's first match, or null. A date written from the first character on is
// read without the regular expression (no allocation per row); anything else goes through it.
export function monthOf(text) {
  let p = 4
  if (digitAt(text, 0) && digitAt(text, 1) && digitAt(text, 2) && digitAt(text, 3)) {
    if (separatorAt(text, p)) p++
    if (digitAt(text, p) && digitAt(text, p + 1)) {
      const month = TWO_DIGITS[(text.charCodeAt(p) - 48) * 10 + text.charCodeAt(p + 1) - 48]
      p += 2
      if (separatorAt(text, p)) p++
      if (digitAt(text, p) && digitAt(text, p + 1)) return month
    }
  }
  const match = MONTH.exec(text)
  return match ? match[2] : null
}

const NOT_TEXT = '记账时间格式错误，必须为‘yyyy-mm-dd’或‘mm-dd’格式'
const NO_YEAR = '会计年度不能为空'
const MISSING = {
  序时账: '表头必须包含‘记账时间’或‘会计月’',
  辅助明细账: '表头必须包含‘记账时间’或‘会计年’、‘会计月’',
}

function appendDescriptor(columns, title) {
  columns.push({
    dataKey: columns.length + 1,
    title,
    label: '有则选',
    width: 160,
    background: '#efefef',
    padding: 0,
    repeat: false,
  })
}

const smallWhole = (v, below) => typeof v === 'number' && Number.isInteger(v) && v >= 0 && v < below

const isEmpty = (v) => v === null || v === undefined || v === '' || v === 0 || v === false

// Carry-down state over some columns: an empty cell takes the value carried from above, any other
// cell becomes the carried value. `carry` is null on the page that does not carry down.
function makeCarry(indexes, starts) {
  const cols = indexes.filter((c) => c >= 0)
  const values = cols.map((c) => (starts.has(c) ? starts.get(c) : 0))
  return (row) => {
    for (let i = 0; i < cols.length; i++) {
      const c = cols[i]
      const v = row[c]
      if (isEmpty(v)) row[c] = values[i]
      else values[i] = v
    }
  }
}

// Answers { ok: true } or { ok: false, message }; on failure the copies are to be thrown away.
export function completeDateColumns(rows, columns, clearing, sheetType) {
  const carries = sheetType === '序时账'
  const find = (title) => columns.findIndex((c) => c.title === title)
  const D = find('记账时间')
  const Y = find('会计年')
  const M = find('会计月')
  const DAY = find('会计日')
  const V = find('凭证编号')
  const n = rows.length
  const from = clearing.before_num ?? 0
  const to = n - (clearing.after_num ?? 0)
  const year = clearing.year
  const yearUsable = typeof year === 'number' && Number.isInteger(year) && year !== 0

  if (D >= 0) {
    if (Y >= 0 && M >= 0) return { ok: true }
    if (Y < 0 && !yearUsable) return { ok: false, message: NO_YEAR }
    // One carry state for both walks: the second goes on with what the first ended with.
    const carry = carries ? makeCarry([D, V], new Map()) : null
    if (Y < 0) {
      appendDescriptor(columns, '会计年')
      const yearText = numberText(year)
      for (let r = 0; r < n; r++) {
        const row = rows[r]
        if (carry) carry(row)
        row.push(yearText)
      }
    }
    if (M < 0) {
      appendDescriptor(columns, '会计月')
      for (let r = 0; r < n; r++) {
        const row = rows[r]
        if (carry) carry(row)
        if (r < from || r >= to) {
          row.push(null)
          continue
        }
        const posted = row[D]
        if (typeof posted !== 'string') return { ok: false, message: NOT_TEXT }
        row.push(monthOf(posted))
      }
    }
    return { ok: true }
  }

  if (M < 0) return { ok: false, message: MISSING[sheetType] ?? MISSING['序时账'] }
  if (Y < 0 && !yearUsable) return { ok: false, message: NO_YEAR }
  if (Y < 0) appendDescriptor(columns, '会计年')
  appendDescriptor(columns, '记账时间')
  const carry = carries ? makeCarry([Y, M, DAY, V], new Map(Y >= 0 ? [[Y, year]] : [])) : null
  const yearText = Y < 0 ? numberText(year) : null
  // A journal has a few hundred distinct dates: whole-number parts find their text here instead
  // of building it again on every row.
  const dates = new Map()
  for (let r = 0; r < n; r++) {
    const row = rows[r]
    if (carry) carry(row)
    const y = Y < 0 ? year : row[Y]
    const m = row[M]
    const d = DAY < 0 ? 28 : row[DAY]
    const key = smallWhole(y, 10000) && smallWhole(m, 100) && smallWhole(d, 100) ? (y * 100 + m) * 100 + d : -1
    let date = key < 0 ? undefined : dates.get(key)
    if (date === undefined) {
      const dayText = DAY < 0 ? '28' : partText(row[DAY])
      date = (Y < 0 ? yearText : partText(row[Y])) + '-' + partText(m) + '-' + dayText
      if (key >= 0) dates.set(key, date)
    }
    if (Y < 0) row.push(yearText, date)
    else row.push(date)
  }
  return { ok: true }
}
