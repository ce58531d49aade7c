import { describe, expect, it } from 'vitest'
import { cellText } from './cells.js'

describe('cell text forms', () => {
  it.each([
    [null, ''],
    ['a|b', 'a|b'],
    [1001, '1001'],
    [0.1 + 0.2, '0.30000000000000004'],
    [-2.5, '-2.5'],
    [1e21, '1000000000000000000000'],
    [1.5e-7, '0.00000015'],
    [-1.25e22, '-12500000000000000000000'],
    [true, 'true'],
    [false, 'false'],
  ])('%s reads %s', (value, text) => {
    expect(cellText(value)).toBe(text)
    if (typeof value === 'number') expect(Number(text)).toBe(value)
  })
})
