// Times the mapping page's header detection over generated sheets held whole (default 1,000,000
// rows) under node (the journal date completion is the backend's: bench_journal times it); bench/mapping_detection_window.py times the same runs inside
// the program's window, where the page really runs them.
//
// usage: node --max-old-space-size=8192 bench/mapping_detection.mjs [ROWS]
import { detectBalanceColumns, detectJournalColumns } from '../ui/src/views/mapping/detect.js'
import { measure } from './mapping_fixtures.mjs'

const rows = Number(process.argv[2] ?? 1_000_000)
console.log(`node ${process.version}, ${rows} rows`)
for (const [label, ms] of measure({ detectBalanceColumns, detectJournalColumns }, rows)) {
  console.log(`${label.padEnd(64)} ${ms.toFixed(1).padStart(8)} ms`)
}
