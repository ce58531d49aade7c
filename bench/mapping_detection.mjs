// Times the mapping page's header detection and journal date completion over generated sheets
// (default 1,000,000 rows) under node; bench/mapping_detection_window.py times the same runs inside
// the program's window, where the page really runs them.
//
// usage: node --max-old-space-size=8192 bench/mapping_detection.mjs [ROWS]
import { detectBalanceColumns, detectJournalColumns } from '../ui/src/views/mapping/detect.js'
import { completeDateColumns, copyRows } from '../ui/src/views/mapping/dates.js'
import { measure } from './mapping_fixtures.mjs'

const rows = Number(process.argv[2] ?? 1_000_000)
console.log(`node ${process.version}, ${rows} rows`)
for (const [label, ms] of measure({ detectBalanceColumns, detectJournalColumns, completeDateColumns, copyRows }, rows)) {
  console.log(`${label.padEnd(64)} ${ms.toFixed(1).padStart(8)} ms`)
}
