import { describe, expect, it } from 'vitest'
import { scanOutcome } from './scan.js'

const listed = [
  { file_path: '/d/余额.xlsx', sheet_name: '余额', sheet_type: '科目余额表' },
  { file_path: '/d/凭证.xlsx', sheet_name: '凭证', sheet_type: '序时账' },
  { file_path: '/d/其他.xlsx', sheet_name: 'S1', sheet_type: '' },
]

describe('scan answer', () => {
  it.each([
    ['200: rows, no notice', { answer: [200, listed, ''] }, 3, null],
    ['200 with an empty list', { answer: [200, [], ''] }, 0, null],
    ['202: rows and a warning toast with the message', { answer: [202, listed, 'a.xls：无法读取（坏）'] }, 3,
      { kind: 'toast', type: 'warning', message: 'a.xls：无法读取（坏）' }],
    ['201: no rows, an error box leading home', { answer: [201, [], '未能读取任何有效的Excel文件：\nx'] }, 0,
      { kind: 'box', title: '发生错误！', message: '未能读取任何有效的Excel文件：\nx', button: '返回' }],
    ['rejected: no rows, an error toast with the text', { rejection: 'Command get_file_info not allowed by ACL' }, 0,
      { kind: 'toast', type: 'error', message: '未获取到文件信息，请检查。Command get_file_info not allowed by ACL' }],
    ['rejected without a text', { rejection: null }, 0,
      { kind: 'toast', type: 'error', message: '未获取到文件信息，请检查。' }],
  ])('%s', (_, result, rowCount, notice) => {
    const previous = [{ file_path: '/d/old.xlsx', sheet_name: 'x', sheet_type: '序时账' }]
    const outcome = scanOutcome(previous, {}, result)
    expect(outcome.rows).toHaveLength(rowCount)
    expect(outcome.notice).toEqual(notice)
  })

  it('keeps the chosen type of a workbook and sheet seen before, and records the recognised type of new rows', () => {
    const previous = [
      { file_path: '/d/余额.xlsx', sheet_name: '余额', sheet_type: '辅助科目余额表' }, // chosen over the guess
      { file_path: '/d/凭证.xlsx', sheet_name: '旧名', sheet_type: '辅助明细账' }, // another sheet: new row
      { file_path: '/d/其他.xlsx', sheet_name: 'S1', sheet_type: '' }, // no type stays no type
    ]
    const recorded = { '/d/余额.xlsx': '辅助科目余额表', '/d/凭证.xlsx': '辅助明细账', '/gone.xlsx': '序时账' }
    const { rows } = scanOutcome(previous, recorded, { answer: [200, listed, ''] })
    expect(rows.map((r) => r.sheet_type)).toEqual(['辅助科目余额表', '序时账', ''])
    expect(rows.map((r) => r.file_path)).toEqual(listed.map((r) => r.file_path))
    expect(recorded).toEqual({ '/d/余额.xlsx': '辅助科目余额表', '/d/凭证.xlsx': '序时账', '/gone.xlsx': '序时账' })
    // The answer's records are not edited.
    expect(listed[0].sheet_type).toBe('科目余额表')
  })

  it('a first scan starts every row with its recognised type, recorded', () => {
    const recorded = {}
    const { rows } = scanOutcome([], recorded, { answer: [200, listed, ''] })
    expect(rows.map((r) => r.sheet_type)).toEqual(['科目余额表', '序时账', ''])
    expect(recorded).toEqual({ '/d/余额.xlsx': '科目余额表', '/d/凭证.xlsx': '序时账', '/d/其他.xlsx': '' })
  })

  it('a new row the scan did not recognise leaves the type recorded for its workbook', () => {
    // The workbook's first sheet was renamed since the last scan: a new row, of no type.
    const previous = [
      { file_path: '/d/其他.xlsx', sheet_name: '旧名', sheet_type: '序时账' },
      { file_path: '/d/余额.xlsx', sheet_name: '余额', sheet_type: '科目余额表' },
    ]
    const recorded = { '/d/其他.xlsx': '序时账', '/d/余额.xlsx': '科目余额表' }
    const { rows } = scanOutcome(previous, recorded, { answer: [200, listed, ''] })
    expect(rows.map((r) => r.sheet_type)).toEqual(['科目余额表', '序时账', ''])
    expect(recorded).toEqual({ '/d/其他.xlsx': '序时账', '/d/余额.xlsx': '科目余额表', '/d/凭证.xlsx': '序时账' })
  })
})
