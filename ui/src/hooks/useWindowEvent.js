import { onMounted, onUnmounted } from 'vue'
import { getCurrentWindow } from '../shell/core.js'

// Delivers the backend event `name` to `handler` while the calling page is mounted. Answers a
// promise of whether the window has registered the listener (false: it failed or the page left).
export function useWindowEvent(name, handler) {
  const appWindow = getCurrentWindow()
  let stop = null
  let gone = false
  let registered
  const ready = new Promise((resolve) => {
    registered = resolve
  })
  onMounted(() => {
    appWindow
      .listen(name, (event) => {
        if (!gone) handler(event)
      })
      .then((unlisten) => {
        // The page may have been left while the registration was pending.
        if (gone) unlisten()
        else stop = unlisten
        registered(!gone)
      })
      .catch((error) => {
        console.error(`listen ${name}:`, error)
        registered(false)
      })
  })
  onUnmounted(() => {
    gone = true
    registered(false)
    if (stop) {
      stop()
      stop = null
    }
  })
  return ready
}
