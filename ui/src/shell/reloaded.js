import { ElMessageBox } from 'element-plus'

// The window loads the start page with the query "?reloaded" when the page's web process has
// died under it; the backend, with its cleaned tables, lived on.
export const reloadedText = '页面意外停止，已重新载入。已清洗的表格仍然保留。'

export function wasReloaded(search) {
  return new URLSearchParams(search).has('reloaded')
}

export function tellIfReloaded(search = globalThis.location?.search ?? '') {
  if (!wasReloaded(search)) return
  ElMessageBox.alert(reloadedText, '提示', { type: 'warning', confirmButtonText: '知道了' }).catch(() => {})
}
