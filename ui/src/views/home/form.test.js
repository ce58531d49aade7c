import { describe, expect, it, vi } from 'vitest'
import Schema from 'async-validator'

// Quiet: the validator logs every failure it finds.
Schema.warning = () => {}
import { LAYOUTS, RULES, confirmToStore, dialogStart, formFromStore } from './form.js'

describe('Home form', () => {
  it('offers the three layouts in order', () => {
    expect(LAYOUTS).toEqual(['余额分借贷两列', '余额以借贷列反应方向', '余额以正负反应借贷方向'])
  })

  // The validator the form library runs on these rules.
  it.each([
    ['both fields empty', { selectType: '', folderPath: '' }, ['请选择科目余额表样式', '请选择文件所在文件夹']],
    ['no layout', { selectType: '', folderPath: '/d' }, ['请选择科目余额表样式']],
    ['no folder', { selectType: '余额分借贷两列', folderPath: '' }, ['请选择文件所在文件夹']],
    ['both given', { selectType: '余额分借贷两列', folderPath: '/d' }, []],
  ])('with %s the form shows %j', async (_, form, messages) => {
    const shown = await new Schema(RULES).validate(form).then(
      () => [],
      ({ errors }) => errors.map((e) => e.message),
    )
    expect(shown).toEqual(messages)
    for (const field of Object.keys(RULES)) expect(RULES[field].every((rule) => rule.trigger === 'blur')).toBe(true)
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
