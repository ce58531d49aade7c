import { describe, expect, it } from 'vitest'
import { invoke, listen, shell } from './core.js'

describe('outside the window', () => {
  it.each([
    ['invoke', () => invoke('get_file_info', { folderPath: '/x' })],
    ['shell', () => shell('dialog.open')],
    ['listen', () => listen('balance_data', () => {})],
  ])('%s rejects with a text instead of throwing', async (_, call) => {
    await expect(call()).rejects.toBe('Error: not running inside the converter window')
  })
})
