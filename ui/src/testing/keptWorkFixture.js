// A file list as the page keeps it outside its web process, for the tests of keeping and
// restoring it.
export const ROWS = [
  { file_path: '/账套/余额.xlsx', sheet_name: '余额', sheet_type: '科目余额表' },
  { file_path: '/账套/序时.xlsx', sheet_name: '凭证', sheet_type: '序时账' },
]
export const STATE = {
  selectType: '余额分借贷两列',
  folderPath: '/账套',
  fileTable: ROWS,
  prevValueMap: { '/账套/余额.xlsx': '科目余额表', '/账套/序时.xlsx': '序时账' },
}
