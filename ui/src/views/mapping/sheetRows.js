// The rows of the sheet the backend holds for the mapping page. The page gets the first and last
// rows with the data event and asks for the others in blocks as the table shows them: a million
// rows never travel to the page.

export const BLOCK_ROWS = 500
// Blocks kept besides the head and the tail; the oldest goes first.
export const KEPT_BLOCKS = 200

// payload: the data event's { sheet, rowCount, head, tailStart, tail }. fetchRows(from, count)
// answers a promise of the rows [from, from + count). onArrival() is called once fetched rows can
// be shown; onFailure(error) once, at the first block that could not be fetched.
export function createSheetRows(payload, fetchRows, onArrival, onFailure = () => {}) {
  const valid = payload !== null && typeof payload === 'object' && Array.isArray(payload.head)
  const head = valid ? payload.head : []
  const tail = valid && Array.isArray(payload.tail) ? payload.tail : []
  const rowCount = valid ? Number(payload.rowCount) || head.length : 0
  const tailStart = valid ? Number(payload.tailStart) || rowCount - tail.length : 0
  const blocks = new Map()
  const pending = new Set()
  let failed = false

  function fetchBlock(block) {
    if (pending.has(block) || failed) return
    pending.add(block)
    const from = block * BLOCK_ROWS
    fetchRows(from, Math.min(BLOCK_ROWS, rowCount - from)).then(
      (rows) => {
        pending.delete(block)
        blocks.set(block, Array.isArray(rows) ? rows : [])
        while (blocks.size > KEPT_BLOCKS) blocks.delete(blocks.keys().next().value)
        onArrival()
      },
      (error) => {
        // The sheet is gone (a later read replaced it): asking again would fail again, and the
        // blocks asked for with this one fail with it.
        pending.delete(block)
        if (failed) return
        failed = true
        onFailure(error)
      },
    )
  }

  // Row r's cells, or undefined until its block has come.
  function rowAt(r) {
    if (r < head.length) return head[r]
    if (r >= tailStart) return tail[r - tailStart]
    if (r >= rowCount || r < 0) return undefined
    const block = Math.floor(r / BLOCK_ROWS)
    const rows = blocks.get(block)
    if (rows) return rows[r - block * BLOCK_ROWS]
    fetchBlock(block)
    return undefined
  }

  // The rows at hand (head and tail) at their places in a sparse array; the whole sheet when it
  // came whole.
  function known() {
    const grid = new Array(rowCount)
    for (let r = 0; r < head.length; r++) grid[r] = head[r]
    for (let r = 0; r < tail.length; r++) grid[tailStart + r] = tail[r]
    return grid
  }

  return { sheet: valid ? payload.sheet : null, rowCount, head, tailStart, tail, rowAt, known }
}
