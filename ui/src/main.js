import { createApp } from 'vue'
import { createPinia } from 'pinia'
import ElementPlus from 'element-plus'
import * as ElementPlusIconsVue from '@element-plus/icons-vue'
import 'element-plus/dist/index.css'
import './styles/global.css'

import App from './App.vue'
import router from './router'
import { useTransferStore } from './stores/transfer.js'
import { keepWorkOnChange } from './stores/keptWork.js'
import { recoverAfterReload } from './shell/reloaded.js'
import { registerCleaningListeners } from './views/option/cleaningEvents.js'
import { cleaningNotices } from './views/option/notices.js'

const app = createApp(App)
app.use(router)
app.use(createPinia())
app.use(ElementPlus)
for (const [name, component] of Object.entries(ElementPlusIconsVue)) {
  app.component(name, component)
}
const store = useTransferStore()
// After a reload the kept work is back in the store before the first page is shown.
recoverAfterReload(store, router, () => registerCleaningListeners(store, cleaningNotices)).finally(() => {
  keepWorkOnChange(store)
  app.mount('#app')
  // When the first route has been mounted (read by the automated tests and the benchmark).
  router.isReady().then(() => {
    window.__pageReadyAt = Date.now()
    // The other pages' code is fetched while the user is still on the first page, so that the mapping
    // page, which waits for a large sheet, does not also wait for its code.
    setTimeout(() => {
      for (const route of router.getRoutes()) {
        const load = route.components?.default
        if (typeof load === 'function' && route.path !== router.currentRoute.value.path) load().catch(() => {})
      }
    }, 500)
  })
})
