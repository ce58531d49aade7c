import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useTransferStore } from './transfer.js'

describe('transfer store', () => {
  beforeEach(() => setActivePinia(createPinia()))

  it('starts with the workflow empty and not busy', () => {
    const store = useTransferStore()
    expect(store.$state).toEqual({
      selectType: '',
      needsScan: false,
      folderPath: '',
      fileTable: [],
      prevValueMap: {},
      readyed: [],
      currentFile: { filePath: '', sheetName: '', sheetType: '' },
    })
    expect(store.busy).toBe(false)
  })

  it('is one instance for every page', () => {
    const a = useTransferStore()
    a.folderPath = '/data/client'
    expect(useTransferStore().folderPath).toBe('/data/client')
  })

  it.each([
    [[], false],
    [['1'], true],
    [['', '1'], true],
    [['1', '1'], true],
    [['0', ''], false],
  ])('busy for readyed %j is %s', (readyed, busy) => {
    const store = useTransferStore()
    store.readyed = readyed
    expect(store.busy).toBe(busy)
  })

  it('follows markers as cleanings start and end', () => {
    const store = useTransferStore()
    store.readyed.push('1')
    store.readyed.push('1')
    store.readyed.splice(store.readyed.indexOf('1'), 1)
    expect(store.busy).toBe(true)
    store.readyed.splice(store.readyed.indexOf('1'), 1)
    expect(store.busy).toBe(false)
  })
})
