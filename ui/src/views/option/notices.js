import { h } from 'vue'
import { ElMessage, ElMessageBox } from 'element-plus'

// Texts of the backend may hold line breaks (the scan names one unreadable workbook a line).
export const keepLines = (text) => h('span', { style: 'white-space: pre-line' }, String(text ?? ''))

export function toast(type, message, extra = {}) {
  ElMessage({ type, message: keepLines(message), ...extra })
}

// A box with one button; the close icon, Escape and a click outside dismiss it too.
export function alertBox(message, title, type, button) {
  return ElMessageBox.alert(keepLines(message), title, {
    type,
    confirmButtonText: button,
    closeOnPressEscape: true,
    closeOnClickModal: true,
  }).catch(() => {})
}

// How the cleaning listeners tell their errors and warnings, whatever page is shown.
export const cleaningNotices = {
  errorBox: (title, message) => alertBox(message, title, 'error', '知道了'),
  warningToast: (message) => toast('warning', message, { duration: 8000, showClose: true }),
}
