import { describe, expect, it } from 'vitest'
import { updateState, updateTarget } from './update.js'

describe('update answer', () => {
  it.each([
    ['newer', { status: 200, url: 'https://d/x', notes: '修复' },
      { hasUpdate: true, updateUrl: 'https://d/x', updateNotes: '修复', failedNotice: null }],
    ['newer without notes or url', { status: 200, url: '', notes: '' },
      { hasUpdate: true, updateUrl: '', updateNotes: '', failedNotice: null }],
    ['newer with missing keys', { status: 200 }, { hasUpdate: true, updateUrl: '', updateNotes: '', failedNotice: null }],
    ['not newer', { status: 201, url: '', notes: '' },
      { hasUpdate: false, updateUrl: '', updateNotes: '', failedNotice: null }],
    ['check failed', { status: 202, url: '', notes: '' },
      { hasUpdate: false, updateUrl: '', updateNotes: '', failedNotice: '版本检查失败，请检查网络后重启程序重试' }],
    ['no answer', null, { hasUpdate: false, updateUrl: '', updateNotes: '', failedNotice: null }],
  ])('%s', (_, answer, state) => {
    expect(updateState(answer)).toEqual(state)
  })

  it.each([
    ['https://d/x', 'https://maker', 'https://d/x'],
    ['', 'https://maker', 'https://maker'],
    ['', '', ''],
  ])('link %s with maker site %s opens %s', (url, site, target) => {
    expect(updateTarget(url, site)).toBe(target)
  })
})
