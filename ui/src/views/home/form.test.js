import { describe, expect, it, vi } from 'vitest'
import { LAYOUTS, RULES, confirmToStore, dialogStart, formFromStore } from './form.js'

describe('Home form', () => {
  it('offers the three layouts in order', () => {
    expect(LAYOUTS).toEqual(['余额分借贷两列', '余额以借贷列反应方向', '余额以正负反应借贷方向'])
  })

  it.each([
    ['selectType', '请选择科目余额表样式'],
    ['folderPath', '请选择文件所在文件夹'],
  ])('%s is required, checked on leaving the field, with "%s"', (field, message) => {
    expect(RULES[field]).toEqual([{ required: true, message, trigger: 'blur' }])
  })

  it('confirming writes the choices, asks for a scan and empties the markers, even when nothing changed', () => {
    const store = { selectType: '余额分借贷两列', folderPath: '/d', needsScan: false, readyed: ['1'], fileTable: [1] }
    const form = formFromStore(store)
    form.folderPath = '/e'
    expect(store.folderPath).toBe('/d') // a working copy
    confirmToStore(store, form)
    expect(store).toEqual({ selectType: '余额分借贷两列', folderPath: '/e', needsScan: true, readyed: [], fileTable: [1] })
  })

  it.each([
    ['the folder in the field', '/typed', () => '/appdata', '/typed', false],
    ['the data folder when the field is empty', '', () => '/appdata', '/appdata', true],
    ['nothing when the data folder cannot be resolved', '', () => Promise.reject('no'), null, true],
  ])('the folder dialog starts in %s', async (_, field, resolve, expected, asked) => {
    const appDataDir = vi.fn(resolve)
    expect(await dialogStart(field, appDataDir)).toBe(expected)
    expect(appDataDir).toHaveBeenCalledTimes(asked ? 1 : 0)
  })
})
