// A cell of the sheet as the page shows and compares it.

// Shortest round-trip decimal text; JavaScript switches to exponent form outside 1e-7..1e21,
// which is not a decimal text, so those are written out in full. The same rule as the backend's
// plain_number_text: the page shows and compares cells it holds itself, without a call per cell.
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
