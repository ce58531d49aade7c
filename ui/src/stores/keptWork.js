import { watch } from 'vue'
import { invoke } from '../shell/core.js'

// The work of this run, kept in the backend where the death of the page's web process does not
// reach it: the file list with each row's type, the types recorded for the generation, and the
// layout and folder they belong to. Busy markers are not kept: the backend counts the cleanings
// still running, also those whose end the page missed while it was gone.

export function keptState(store) {
  const { selectType, folderPath, fileTable, prevValueMap } = store
  return JSON.parse(JSON.stringify({ selectType, folderPath, fileTable, prevValueMap }))
}

const keep = (state) => invoke('keep_page_state', { state }).catch(() => {})

// Writes the kept state on every change of the file list or the recorded types. A confirmed Home
// page starts the work again: the kept state is dropped then, and written anew once its scan has
// answered.
export function keepWorkOnChange(store) {
  watch(
    () => store.needsScan,
    (needsScan) => needsScan && keep(null),
  )
  watch(
    () => [store.fileTable, store.prevValueMap],
    () => keep(keptState(store)),
    { deep: true },
  )
}

// Puts the kept work back into the store: `kept` is the backend's page state, {state, running,
// tables}. One busy marker per cleaning still running, so that the export waits for each.
// Answers whether there is a file list to come back to (nothing is changed otherwise).
export function restoreWork(store, kept) {
  const state = kept?.state
  if (!state || !Array.isArray(state.fileTable) || state.fileTable.length === 0) return false
  store.selectType = String(state.selectType ?? '')
  store.folderPath = String(state.folderPath ?? '')
  store.fileTable = state.fileTable
  store.prevValueMap = state.prevValueMap && typeof state.prevValueMap === 'object' ? state.prevValueMap : {}
  store.needsScan = false
  store.readyed = Array.from({ length: Math.max(0, Math.trunc(Number(kept.running) || 0)) }, () => '1')
  return true
}

const fileName = (path) => String(path).split(/[\\/]/).pop()

// What the user is told once the work has come back: what was kept, and what is still to come.
export function keptNotice(kept, store) {
  const tables = Array.isArray(kept?.tables) ? kept.tables : []
  const running = store.readyed.filter((marker) => marker === '1').length
  const lines = [
    '页面意外停止，已重新载入，停止前的工作已恢复：',
    `文件列表（${store.fileTable.length} 个文件）及各文件所选的目标数据表类型；`,
  ]
  if (tables.length) {
    const named = tables.map((t) => (t.path ? `${t.type}（${fileName(t.path)}）` : t.type))
    lines.push(`已清洗的表：${named.join('、')}，无需重新设置对应关系。`)
  } else {
    lines.push('没有已清洗的表，请重新设置各文件的对应关系。')
  }
  if (running) lines.push(`另有 ${running} 张表在页面停止时仍在清洗，清洗完成后即可生成前端数据。`)
  return lines.join('\n')
}
