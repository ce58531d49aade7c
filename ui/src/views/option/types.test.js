import { describe, expect, it } from 'vitest'
import { generationRefusal, suggestsOtherType, typeChange } from './types.js'

describe('keyword warning', () => {
  it.each([
    ['/data/序时账/客户.xlsx', '科目余额表', true], // a folder name counts
    ['/data/辅助科目余额表.xlsx', '辅助明细账', true], // "科目余额表" is inside it
    ['/data/科目余额表.xlsx', '辅助科目余额表', false],
    ['/data/辅助明细账.xlsx', '科目余额表', false],
    ['/data/辅助科目明细.xlsx', '科目余额表', true],
    ['/data/凭证明细账.xls', '序时账', true],
    ['/data/辅助科目余额.xls', '序时账', true],
    ['/data/序时账.xlsx', '辅助科目余额表', true],
    ['/data/明细账.xlsx', '辅助科目余额表', true],
    ['/data/序时账.xlsx', '序时账', false],
    ['/data/余额.xlsx', '辅助明细账', false],
  ])('%s chosen as %s warns: %s', (path, type, warns) => {
    expect(suggestsOtherType(path, type)).toBe(warns)
  })
})

describe('type change', () => {
  it.each([
    ['first choice is recorded silently', undefined, '/a/余额.xlsx', '科目余额表',
      { warn: false, announce: false, clear: null, record: '科目余额表' }],
    ['first choice after a clearing', '', '/a/余额.xlsx', '序时账',
      { warn: false, announce: false, clear: null, record: '序时账' }],
    ['change away from a recorded type', '科目余额表', '/a/余额.xlsx', '序时账',
      { warn: false, announce: true, clear: '科目余额表', record: '序时账' }],
    ['clearing a recorded type: no notice, still cleared', '序时账', '/a/x.xlsx', undefined,
      { warn: false, announce: false, clear: '序时账', record: '' }],
    ['clearing with nothing recorded', undefined, '/a/x.xlsx', '',
      { warn: false, announce: false, clear: null, record: '' }],
    ['the recorded type chosen again', '辅助明细账', '/a/x.xlsx', '辅助明细账',
      { warn: false, announce: false, clear: null, record: '辅助明细账' }],
    ['keyword warning and change together', '科目余额表', '/a/科目余额表.xlsx', '序时账',
      { warn: true, announce: true, clear: '科目余额表', record: '序时账' }],
  ])('%s', (_, recorded, path, value, expected) => {
    expect(typeChange(recorded, path, value)).toEqual(expected)
  })
})

describe('generation rule', () => {
  const balance = '科目余额表未检查到设置，请先设置对应关系！'
  const journal = '序时账未检查到设置，请先设置对应关系！'
  const pair = '辅助科目余额表、辅助明细账未检查到设置，必须同时存在或不存在，请先设置对应关系！'
  it.each([
    [{}, balance],
    [{ a: '序时账', b: '辅助科目余额表' }, balance],
    [{ a: '科目余额表', b: '' }, journal],
    [{ a: '科目余额表', b: '序时账', c: '辅助明细账' }, pair],
    [{ a: '科目余额表', b: '序时账', c: '辅助科目余额表' }, pair],
    [{ a: '科目余额表', b: '序时账' }, null],
    [{ a: '科目余额表', b: '序时账', c: '辅助科目余额表', d: '辅助明细账' }, null],
    [{ a: '科目余额表', b: '序时账', c: '序时账', d: '', e: undefined }, null],
  ])('%o refused with %s', (recorded, message) => {
    expect(generationRefusal(recorded)).toBe(message)
  })
})
