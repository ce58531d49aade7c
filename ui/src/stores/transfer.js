import { defineStore } from 'pinia'

// The workflow's state handed from page to page; pages read and assign the keys directly.
export const useTransferStore = defineStore('transfer', {
  state: () => ({
    selectType: '',
    needsScan: false,
    folderPath: '',
    fileTable: [],
    prevValueMap: {},
    readyed: [],
    currentFile: { filePath: '', sheetName: '', sheetType: '' },
  }),
  getters: {
    // One "1" per cleaning still running.
    busy: (state) => state.readyed.includes('1'),
  },
})
