// The Home page's form: the layouts offered, the rules, and what confirming writes.

export const LAYOUTS = ['余额分借贷两列', '余额以借贷列反应方向', '余额以正负反应借贷方向']

export const RULES = {
  selectType: [{ required: true, message: '请选择科目余额表样式', trigger: 'blur' }],
  folderPath: [{ required: true, message: '请选择文件所在文件夹', trigger: 'blur' }],
}

// The form is a working copy of the store; only confirming writes it back.
export function formFromStore(store) {
  return { selectType: store.selectType, folderPath: store.folderPath }
}

export function confirmToStore(store, form) {
  store.selectType = form.selectType
  store.folderPath = form.folderPath
  store.needsScan = true
  store.readyed = []
}

// Where the folder dialog opens: the folder typed or chosen, else the application's data folder
// (asked for only then). Answers null when that cannot be resolved.
export async function dialogStart(folderPath, appDataDir) {
  if (folderPath) return folderPath
  try {
    return (await appDataDir()) || null
  } catch {
    return null
  }
}
