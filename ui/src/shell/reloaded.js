import { h } from 'vue'
import { ElMessageBox } from 'element-plus'
import { invoke, listen } from './core.js'
import { keptNotice, restoreWork } from '../stores/keptWork.js'

// The window loads the start page with the query "?reloaded" when the page's web process has
// died under it. The backend lived on with its tables and the work the page kept there.
export const reloadedText = '页面意外停止，已重新载入。请重新选择文件夹后继续操作。'

export function wasReloaded(search) {
  return new URLSearchParams(search).has('reloaded')
}

// Asks the backend for its page state and restores it in the handler itself: a cleaning's end
// event that follows must find the markers in place. The cleaning listeners are asked for
// first, so that no end after the answer is missed.
function askPageState(store, listenCleanings) {
  return new Promise((resolve, reject) => {
    listenCleanings()
    let stop = null
    let answered = false
    listen('page_state', (event) => {
      if (answered) return
      answered = true
      const kept = event.payload ?? {}
      resolve({ kept, restored: restoreWork(store, kept) })
      stop?.()
    })
      .then((stopListening) => {
        stop = stopListening
        if (answered) stop()
        return invoke('get_page_state')
      })
      .catch(reject)
  })
}

// After a reload: the file list comes back as it was when there was one, and a box says what was
// kept; otherwise the start page says what happened.
export async function recoverAfterReload(store, router, listenCleanings, search = globalThis.location?.search ?? '') {
  if (!wasReloaded(search)) return
  let notice = reloadedText
  try {
    const { kept, restored } = await askPageState(store, listenCleanings)
    if (restored) {
      await router.replace('/option')
      notice = keptNotice(kept, store)
    }
  } catch (error) {
    console.error('page state:', error)
  }
  const text = h('span', { style: 'white-space: pre-line' }, notice)
  ElMessageBox.alert(text, '提示', { type: 'warning', confirmButtonText: '知道了' }).catch(() => {})
}
