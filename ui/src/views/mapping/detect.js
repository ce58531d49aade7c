// Proposes a mapping for a sheet that has no saved one: header row, column titles, rows to skip.
// Pure: reads the grid, descriptors and option list, returns a proposal the page applies.

function emptyProposal(columns) {
  return { columns: new Array(columns.length), clearing: {}, messages: [] }
}

export function detectBalanceColumns(grid, columns, options, sheetType) {
  return emptyProposal(columns)
}

export function detectJournalColumns(grid, columns, options, sheetType) {
  return emptyProposal(columns)
}

export function detectDropRows(grid, titles, headerRow) {
  return {}
}
