import { onUnmounted } from 'vue'
import { getCurrentWindow } from '../shell/core.js'

// Delivers the backend event `name` to `handler` from the calling page's setup until it is
// unmounted: a command the page asks for while it is first drawn cannot send its event unheard.
// Answers a promise of whether the window has registered the listener (false: it failed or the
// page left).
export function useWindowEvent(name, handler) {
  const appWindow = getCurrentWindow()
  let stop = null
  let gone = false
  let registered
  const ready = new Promise((resolve) => {
    registered = resolve
  })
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
