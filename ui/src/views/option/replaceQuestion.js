import { ElMessageBox } from 'element-plus'
import { shell } from '../../shell/core.js'

// The question before an export replaces files already there: asked once, naming both outputs.
export function replaceQuestion(files, existing) {
  if (existing.length >= 2) return `${files[0]} 与 ${files[1]} 已存在，导出将替换这两个文件。是否替换？`
  const other = files.find((name) => name !== existing[0])
  return `${existing[0]} 已存在，导出将替换它，并生成 ${other}。是否替换？`
}

// Whether the export to `filePath` may replace what is there: false when nothing is, true when
// the user agreed, null when the user said "取消" (nothing is exported then).
export async function replaceConsent(filePath) {
  const outputs = await shell('path.save_outputs', { path: filePath })
  const existing = outputs?.existing ?? []
  if (existing.length === 0) return false
  return ElMessageBox.confirm(replaceQuestion(outputs.files, existing), '文件已存在', {
    type: 'warning',
    confirmButtonText: '替换',
    cancelButtonText: '取消',
  }).then(
    () => true,
    () => null,
  )
}
