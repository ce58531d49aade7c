import { ElMessageBox } from 'element-plus'

// The window loads the start page with the query "?reloaded" when the page's web process has
// died under it. The backend lived on, but the page's own state (the file list) is gone.
export const reloadedText = '页面意外停止，已重新载入。请重新选择文件夹后继续操作。'

export function wasReloaded(search) {
  return new URLSearchParams(search).has('reloaded')
}

export function tellIfReloaded(search = globalThis.location?.search ?? '') {
  if (!wasReloaded(search)) return
  ElMessageBox.alert(reloadedText, '提示', { type: 'warning', confirmButtonText: '知道了' }).catch(() => {})
}
