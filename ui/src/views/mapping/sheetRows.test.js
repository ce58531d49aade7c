import { describe, expect, it } from 'vitest'
import { BLOCK_ROWS, KEPT_BLOCKS, createSheetRows } from './sheetRows.js'

const rowOf = (r) => [r, 'r' + r]

// A sheet of `n` rows as the data event brings it, and a backend that answers row windows.
function sheetOf(n) {
  const head = Array.from({ length: Math.min(n, 1000) }, (_, r) => rowOf(r))
  const tailStart = Math.max(head.length, n - 1000)
  const tail = Array.from({ length: n - tailStart }, (_, i) => rowOf(tailStart + i))
  const asked = []
  let arrivals = 0
  const fetchRows = (from, count) => {
    asked.push([from, count])
    return Promise.resolve(Array.from({ length: count }, (_, i) => rowOf(from + i)))
  }
  const rows = createSheetRows({ sheet: 3, rowCount: n, head, tailStart, tail }, fetchRows, () => arrivals++)
  return { rows, asked, arrivals: () => arrivals }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('sheet rows', () => {
  it('the first and last rows are at hand; the others come in blocks, each asked for once', async () => {
    const { rows, asked, arrivals } = sheetOf(100_000)
    expect(rows.rowCount).toBe(100_000)
    expect(rows.rowAt(999)).toEqual(rowOf(999))
    expect(rows.rowAt(99_000)).toEqual(rowOf(99_000))
    expect(rows.rowAt(99_999)).toEqual(rowOf(99_999))
    expect(asked).toEqual([])

    expect(rows.rowAt(50_123)).toBeUndefined()
    expect(rows.rowAt(50_001)).toBeUndefined()
    const block = Math.floor(50_123 / BLOCK_ROWS) * BLOCK_ROWS
    expect(asked).toEqual([[block, BLOCK_ROWS]])
    await settle()
    expect(arrivals()).toBe(1)
    expect(rows.rowAt(50_123)).toEqual(rowOf(50_123))
    expect(rows.rowAt(block + BLOCK_ROWS - 1)).toEqual(rowOf(block + BLOCK_ROWS - 1))
    expect(asked).toHaveLength(1)
    expect(rows.rowAt(100_000)).toBeUndefined()
    expect(rows.rowAt(-1)).toBeUndefined()
    expect(asked).toHaveLength(1)
  })

  it('a small sheet comes whole with the event', () => {
    const { rows, asked } = sheetOf(1500)
    for (const r of [0, 999, 1000, 1499]) expect(rows.rowAt(r)).toEqual(rowOf(r))
    expect(asked).toEqual([])
    expect(rows.known()).toEqual(Array.from({ length: 1500 }, (_, r) => rowOf(r)))
  })

  it('the last block is asked for up to the last row only', () => {
    const { rows, asked } = sheetOf(2 * BLOCK_ROWS + 1000 + 10)
    rows.rowAt(1000)
    expect(asked).toEqual([[1000, BLOCK_ROWS]])
  })

  it('the oldest blocks go when too many have come, and are asked for again when shown', async () => {
    const { rows, asked } = sheetOf(1000 + (KEPT_BLOCKS + 2) * BLOCK_ROWS + 1000)
    for (let b = 0; b <= KEPT_BLOCKS; b++) rows.rowAt(1000 + b * BLOCK_ROWS)
    await settle()
    expect(asked).toHaveLength(KEPT_BLOCKS + 1)
    expect(rows.rowAt(1000 + KEPT_BLOCKS * BLOCK_ROWS)).toEqual(rowOf(1000 + KEPT_BLOCKS * BLOCK_ROWS))
    expect(rows.rowAt(1000 + 1)).toBeUndefined()
    expect(asked).toHaveLength(KEPT_BLOCKS + 2)
  })

  it('a sheet the backend no longer holds is reported once and not asked for again', async () => {
    const refusals = []
    const failures = []
    const head = [rowOf(0)]
    const fetchRows = (from, count) => new Promise((_, reject) => refusals.push([from, count, reject]))
    const rows = createSheetRows({ sheet: 3, rowCount: 10_000, head, tailStart: 9_999, tail: [rowOf(9_999)] }, fetchRows, () => {}, (e) => failures.push(e))
    rows.rowAt(10)
    rows.rowAt(BLOCK_ROWS + 10)
    expect(refusals.map(([from, count]) => [from, count])).toEqual([[0, BLOCK_ROWS], [BLOCK_ROWS, BLOCK_ROWS]])
    for (const [, , reject] of refusals) reject('表格数据已不在内存中，请返回文件列表重新打开该文件')
    await settle()
    expect(failures).toEqual(['表格数据已不在内存中，请返回文件列表重新打开该文件'])
    expect(rows.rowAt(10)).toBeUndefined()
    expect(rows.rowAt(3 * BLOCK_ROWS)).toBeUndefined()
    expect(refusals).toHaveLength(2)
  })

  it.each([null, [], { rowCount: 5 }])('an unusable payload (%j) is an empty sheet', (payload) => {
    const rows = createSheetRows(payload, () => Promise.reject(new Error('no')), () => {})
    expect(rows.rowCount).toBe(0)
    expect(rows.head).toEqual([])
    expect(rows.sheet).toBeNull()
  })
})
