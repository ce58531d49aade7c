import { onMounted, onUnmounted } from 'vue'
import { getCurrentWindow } from '../shell/core.js'

// Delivers the backend event `name` to `handler` while the calling page is mounted.
export function useWindowEvent(name, handler) {
  const appWindow = getCurrentWindow()
  let stop = null
  let gone = false
  onMounted(() => {
    appWindow
      .listen(name, (event) => {
        if (!gone) handler(event)
      })
      .then((unlisten) => {
        // The page may have been left while the registration was pending.
        if (gone) unlisten()
        else stop = unlisten
      })
      .catch((error) => console.error(`listen ${name}:`, error))
  })
  onUnmounted(() => {
    gone = true
    if (stop) {
      stop()
      stop = null
    }
  })
}
