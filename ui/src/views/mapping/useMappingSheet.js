// The mapping page's sheet: asking the backend to read it, its arrival with the head and tail
// rows, the proposal (a saved mapping, else detection) applied before the table is first drawn,
// the row blocks fetched as the table shows them, and the sheet given back when the page goes.
import { markRaw, nextTick, onBeforeUnmount, onMounted, ref, shallowRef } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'
import { Delete } from '@element-plus/icons-vue'
import { invoke } from '../../shell/core.js'
import { useWindowEvent } from '../../hooks/useWindowEvent.js'
import { buildColumns, buildTableRows } from './columns.js'
import { detectMapping, detectionFailure, sheetSource } from './detect.js'
import { PAGES, isBalancePage } from './pages.js'
import { applyProposal, buildSignature, restoreSavedMapping } from './savedMapping.js'
import { createSheetRows } from './sheetRows.js'

// Steps of the open, for the window benchmark (performance marks cost next to nothing).
const mark = (step) => performance.mark('mapping:' + step)

export function showReadFailure(text) {
  ElMessageBox.confirm(String(text), '警告', { type: 'warning', icon: markRaw(Delete) }).catch(() => {})
}

// page: { sheetType, currentFile, options, clearing, directionRows (a ref), checkbox (a ref) }.
export function useMappingSheet(page) {
  mark('setup')
  const { sheetType, currentFile, options, clearing } = page
  const member = PAGES[sheetType]
  const balance = isBalancePage(sheetType)

  const loading = ref(true)
  const columns = ref([])
  // The sheet the backend holds, and the table's view of it: never made reactive (up to a million rows).
  const sheetRows = shallowRef(markRaw(createSheetRows(null)))
  const tableRows = shallowRef([])
  // Counts the row blocks that have come; the drawn cells read it, so that they are drawn again.
  const arrived = ref(0)
  let signature = ''

  let arrivals = 0
  let drawQueued = false
  function redrawCells() {
    if (drawQueued) return
    drawQueued = true
    requestAnimationFrame(() => {
      drawQueued = false
      arrived.value++
    })
  }

  const fetchRows = (sheet) => (from, count) => invoke('read_sheet_rows', { sheet, from, count })

  async function onSheet(payload) {
    mark('sheet')
    const arrival = ++arrivals
    const current = () => arrival === arrivals // false once a later sheet has replaced this one
    // Rows that cannot be fetched stay blank: the user is told why, once for the sheet.
    const lost = (error) => {
      if (current()) showReadFailure(error)
    }
    const rows = markRaw(createSheetRows(payload, fetchRows(payload?.sheet), redrawCells, lost))
    loading.value = true
    // The table is drawn once, with the proposal applied: drawing its header selects is most of the
    // time the page takes.
    const built = buildColumns(rows.head)
    signature = buildSignature(rows.head)
    mark('columns')
    let proposal = null
    try {
      proposal = await restoreSavedMapping(signature, sheetType, built.length)
    } catch {
      proposal = null
    }
    mark('saved')
    if (!current()) return
    let messages = []
    try {
      // Detection asks the backend about the rows the page does not have.
      if (!proposal) proposal = await detectMapping(sheetSource(rows, invoke), built, options, sheetType)
      mark('detected')
      if (!current()) return
      const target = { columns: built, clearing }
      if (balance) {
        Object.assign(target, { directionRows: page.directionRows.value, setCheckbox: (v) => (page.checkbox.value = v) })
      }
      messages = applyProposal(proposal, target)
    } catch (error) {
      if (!current()) return
      console.error('mapping proposal:', error)
      messages = [detectionFailure(sheetType)]
    }
    columns.value = built
    tableRows.value = markRaw(buildTableRows(rows.rowCount))
    sheetRows.value = rows
    loading.value = false
    for (const m of messages) ElMessage({ type: m.type, message: m.text })
    mark('applied')
    nextTick(() => mark('rendered'))
  }

  useWindowEvent(member.dataEvent, (event) => onSheet(event.payload))
  useWindowEvent('read_excel_error', (event) => showReadFailure(event.payload))
  // Asked in the same turn as the listeners, which the call carries to the window: the backend
  // reads while the page is first drawn.
  mark('read-asked')
  invoke('read_excel_file', { path: currentFile.filePath, sheet: currentFile.sheetName, sheetType: currentFile.sheetType }).catch(
    showReadFailure,
  )
  onMounted(() => mark('mounted'))

  // A sheet that was not handed to a cleaning is not kept; left before it arrived, the read is
  // void (sheet 0), so that it cannot take the place of a later page's sheet. Before unmount: a
  // next page asks for its sheet in its setup, which comes before this page's unmounted hooks.
  onBeforeUnmount(() => {
    arrivals++ // a proposal still being made for the sheet is not shown
    const { sheet } = sheetRows.value
    invoke('release_sheet', { sheet: sheet ?? 0 }).catch(() => {})
  })

  return {
    loading,
    columns,
    sheetRows,
    tableRows,
    arrived,
    signature: () => signature,
  }
}
