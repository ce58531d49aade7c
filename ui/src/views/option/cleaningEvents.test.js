import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// A window double that confirms every registration at once.
function fakeBridge() {
  const registered = []
  return {
    registered,
    listen(event, handler) {
      registered.push({ event, handler })
      return Promise.resolve(() => {})
    },
    emit(event, payload) {
      for (const entry of registered) if (entry.event === event) entry.handler({ event, payload })
    },
  }
}

describe('busy markers', () => {
  let bridge
  let registerCleaningListeners
  let removeMarker
  beforeEach(async () => {
    bridge = fakeBridge()
    globalThis.__BRIDGE__ = bridge
    vi.resetModules()
    ;({ registerCleaningListeners, removeMarker } = await import('./cleaningEvents.js'))
  })
  afterEach(() => delete globalThis.__BRIDGE__)

  it.each([
    [[], []],
    [['1'], []],
    [['1', '1'], ['1']],
    [['x', '1'], ['x']],
  ])('removing one marker from %o leaves %o', (before, after) => {
    const list = [...before]
    removeMarker(list)
    expect(list).toEqual(after)
  })

  it('registers the nine listeners once, whatever the number of visits', () => {
    const store = { readyed: [] }
    const ui = { errorBox: vi.fn(), warningToast: vi.fn() }
    expect(registerCleaningListeners(store, ui)).toBe(true)
    expect(registerCleaningListeners(store, ui)).toBe(false)
    expect(bridge.registered.map((e) => e.event).sort()).toEqual([
      'auxiliary_error', 'balance_error', 'chronological_error', 'cleaned_auxiliary', 'cleaned_balance',
      'cleaned_chronological', 'cleaned_subsidiary', 'cleaning_warning', 'subsidiary_error',
    ])
  })

  it('every end event removes one marker; error events open their box, also with no marker left', () => {
    const store = { readyed: ['1', '1'] }
    const ui = { errorBox: vi.fn(), warningToast: vi.fn() }
    registerCleaningListeners(store, ui)
    bridge.emit('cleaned_chronological', '')
    expect(store.readyed).toEqual(['1'])
    bridge.emit('cleaning_warning', '科目余额表已剔除 2 行')
    expect(store.readyed).toEqual(['1'])
    expect(ui.warningToast).toHaveBeenCalledWith('科目余额表已剔除 2 行')
    bridge.emit('auxiliary_error', '文件缺少所需列：期初借方')
    expect(store.readyed).toEqual([])
    bridge.emit('subsidiary_error', 'x')
    bridge.emit('cleaned_balance', '')
    expect(store.readyed).toEqual([])
    expect(ui.errorBox.mock.calls).toEqual([
      ['辅助科目余额表清洗失败！', '文件缺少所需列：期初借方'],
      ['辅助明细账清洗失败！', 'x'],
    ])
  })

  it.each([
    ['balance_error', '科目余额表清洗失败！'],
    ['chronological_error', '序时账清洗失败！'],
  ])('%s is titled %s', (event, title) => {
    const ui = { errorBox: vi.fn(), warningToast: vi.fn() }
    registerCleaningListeners({ readyed: [] }, ui)
    bridge.emit(event, 'p')
    expect(ui.errorBox).toHaveBeenCalledWith(title, 'p')
  })
})
