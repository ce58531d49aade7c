import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { texts } from '../testing/pageHarness.js'
import { tellIfReloaded } from './reloaded.js'

vi.setConfig({ testTimeout: 30000 })

afterEach(() => {
  document.body.innerHTML = ''
})

describe('the start page after the window reloaded it', () => {
  it.each([
    ['?reloaded', ['页面意外停止，已重新载入。请重新选择文件夹后继续操作。']],
    ['?reloaded=1', ['页面意外停止，已重新载入。请重新选择文件夹后继续操作。']],
    ['', []],
    ['?reload', []],
  ])('the query %j shows %j', async (search, shown) => {
    tellIfReloaded(search)
    await flushPromises()
    expect(texts('.el-message-box__message')).toEqual(shown)
  })
})
