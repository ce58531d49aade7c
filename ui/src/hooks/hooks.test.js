import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { useWindowEvent } from './useWindowEvent.js'
import { useWindowResize } from './useWindowResize.js'
import { useHoverTip } from './useHoverTip.js'

// A window double: registrations complete when the test says so; emit reaches what is registered.
function fakeBridge() {
  const registered = []
  const pending = []
  return {
    registered,
    listen(event, handler) {
      return new Promise((resolve) => {
        pending.push(() => {
          const entry = { event, handler }
          registered.push(entry)
          resolve(() => registered.splice(registered.indexOf(entry), 1))
        })
      })
    },
    confirmAll() {
      while (pending.length) pending.shift()()
    },
    emit(event, payload) {
      for (const entry of [...registered]) if (entry.event === event) entry.handler({ event, payload })
    },
  }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

function pageWith(setup) {
  return defineComponent({ setup() { setup(); return () => h('div') } })
}

describe('useWindowEvent', () => {
  let bridge
  beforeEach(() => {
    bridge = fakeBridge()
    globalThis.__BRIDGE__ = bridge
  })
  afterEach(() => delete globalThis.__BRIDGE__)

  it('delivers the named event while the page is mounted, and stops at unmount', async () => {
    const seen = []
    const page = mount(pageWith(() => useWindowEvent('balance_data', (e) => seen.push(e.payload))))
    bridge.confirmAll()
    await flush()
    bridge.emit('balance_data', [[1]])
    bridge.emit('voucher_data', [[2]])
    expect(seen).toEqual([[[1]]])
    page.unmount()
    expect(bridge.registered).toHaveLength(0)
    bridge.emit('balance_data', [[3]])
    expect(seen).toHaveLength(1)
  })

  it('stops a registration that completes after the page was left, without running the handler', async () => {
    const handler = vi.fn()
    const page = mount(pageWith(() => useWindowEvent('read_excel_error', handler)))
    page.unmount()
    bridge.confirmAll()
    await flush()
    bridge.emit('read_excel_error', 'x')
    expect(handler).not.toHaveBeenCalled()
    expect(bridge.registered).toHaveLength(0)
  })

  it('answers whether the window registered the listener, only once it has', async () => {
    let ready
    const page = mount(pageWith(() => (ready = useWindowEvent('balance_data', () => {}))))
    let settled = null
    ready.then((v) => (settled = v))
    await flush()
    expect(settled).toBe(null)
    bridge.confirmAll()
    await flush()
    expect(settled).toBe(true)
    page.unmount()

    let late
    const left = mount(pageWith(() => (late = useWindowEvent('voucher_data', () => {}))))
    left.unmount()
    bridge.confirmAll()
    expect(await late).toBe(false)
  })

  it('keeps listeners of two pages apart', async () => {
    const first = vi.fn()
    const second = vi.fn()
    const a = mount(pageWith(() => useWindowEvent('write_progress', first)))
    mount(pageWith(() => useWindowEvent('write_progress', second)))
    bridge.confirmAll()
    await flush()
    a.unmount()
    bridge.emit('write_progress', '写入中')
    expect(first).not.toHaveBeenCalled()
    expect(second).toHaveBeenCalledTimes(1)
  })
})

describe('useWindowResize', () => {
  it('runs at mount and on every resize until unmount', () => {
    const fn = vi.fn()
    const page = mount(pageWith(() => useWindowResize(fn)))
    expect(fn).toHaveBeenCalledTimes(1)
    window.dispatchEvent(new Event('resize'))
    window.dispatchEvent(new Event('resize'))
    expect(fn).toHaveBeenCalledTimes(3)
    page.unmount()
    window.dispatchEvent(new Event('resize'))
    expect(fn).toHaveBeenCalledTimes(3)
  })
})

describe('useHoverTip', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('goes a moment after the pointer has left, unless the pointer has come onto another element', () => {
    const tip = useHoverTip()
    const [first, second] = [{}, {}]
    tip.enter(first, 'a', 'top')
    expect([tip.target.value, tip.text.value, tip.placement.value, tip.owner.value]).toEqual([first, 'a', 'top', null])
    tip.leave()
    vi.advanceTimersByTime(100)
    tip.enter(second, 'b', 'bottom', 'row')
    vi.advanceTimersByTime(300)
    expect([tip.target.value, tip.text.value, tip.placement.value, tip.owner.value]).toEqual([second, 'b', 'bottom', 'row'])
    tip.leave()
    vi.advanceTimersByTime(199)
    expect(tip.target.value).toBe(second)
    vi.advanceTimersByTime(1)
    expect(tip.target.value).toBeNull()
  })
})
