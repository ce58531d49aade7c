import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import ElementPlus from 'element-plus'
import { defineComponent, h } from 'vue'
import { useTransferStore } from '../stores/transfer.js'

// A window double: commands and shell operations answered from `answers` (a value or a
// function of the arguments), every call kept in `calls`, events sent by `emit`.
export function fakeBridge(answers = {}) {
  const registered = []
  const calls = []
  const answer = (name, args) => {
    calls.push([name, args])
    const value = answers[name]
    return typeof value === 'function' ? value(args) : Promise.resolve(value ?? null)
  }
  return {
    calls,
    registered,
    invoke: answer,
    shell: answer,
    listen(event, handler) {
      const entry = { event, handler }
      registered.push(entry)
      return Promise.resolve(() => registered.splice(registered.indexOf(entry), 1))
    },
    emit(event, payload) {
      for (const entry of [...registered]) if (entry.event === event) entry.handler({ event, payload })
    },
  }
}

const empty = defineComponent({ render: () => h('div') })

// Mounts one page on its route, with the store holding `storeValues`, inside the window double.
export async function showPage(page, path, bridge, storeValues = {}) {
  globalThis.__BRIDGE__ = bridge
  const pinia = createPinia()
  setActivePinia(pinia)
  const store = useTransferStore()
  Object.assign(store, storeValues)
  const router = createRouter({
    history: createMemoryHistory(),
    routes: ['/', '/home', '/option', '/balance', '/voucher', '/auxiliary', '/subsidiary'].map((p) => ({
      path: p,
      component: p === path ? page : empty,
    })),
  })
  router.push(path)
  await router.isReady()
  const wrapper = mount(page, { global: { plugins: [pinia, router, ElementPlus] }, attachTo: document.body })
  await flushPromises()
  return { store, router, wrapper }
}

export const buttonNamed = (wrapper, text) => wrapper.findAll('button').find((b) => b.text() === text)
export const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim())
