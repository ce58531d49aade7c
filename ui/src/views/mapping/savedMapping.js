// The mapping saved for a sheet type and first row: signature, lookup, save, and applying proposals.

export function cellText(value) {
  if (value === null || value === undefined) return ''
  return String(value)
}

export function buildSignature(grid) {
  return grid.length ? grid[0].map(cellText).join('|') : ''
}

export async function restoreSavedMapping(signature, sheetType, columnCount) {
  return null
}

export function saveMapping({ signature, sheetType, columns, clearing, directionRows, checkbox }) {}

export function applyProposal(proposal, target) {
  return proposal.messages ?? []
}
