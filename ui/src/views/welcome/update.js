// The Welcome page's reading of the update check's answer.

export function updateState(answer) {
  return {
    hasUpdate: answer?.status === 200,
    updateUrl: answer?.url || '',
    updateNotes: answer?.notes || '',
    failedNotice: answer?.status === 202 ? '版本检查失败，请检查网络后重启程序重试' : null,
  }
}

// The address the update link opens: the answer's, else the maker's site (empty: none).
export function updateTarget(updateUrl, makerSite) {
  return updateUrl || makerSite || ''
}
