import { describe, expect, it } from 'vitest'
import { ELLIPSIS, shortenPaths, splitPath } from './pathDisplay.js'

// Wide characters 14 px, narrow ones 7 px, as the table's font draws them.
const width = (text) => [...text].reduce((sum, c) => sum + (c.charCodeAt(0) > 0x2000 ? 14 : 7), 0)
const FOLDER = '/home/审计/客户账套 2020/'

// A display read back as the text it was cut from: its pieces in order, each ellipsis standing
// for at least one character.
const couldBe = (display, text) =>
  new RegExp('^' + display.split(ELLIPSIS).map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('[^]+') + '$', 'u').test(text)

describe('file list path display', () => {
  it.each([
    ['the whole path when it fits', ['/d/a.xlsx'], 200, ['/d/a.xlsx']],
    ['the folder cut from its start, by whole folders', [`${FOLDER}余额表.xlsx`], 200, ['…/客户账套 2020/余额表.xlsx']],
    ['only the separator left of the folder', [`${FOLDER}余额表.xlsx`], 190, ['…/余额表.xlsx']],
    ['only the separator left of a folder that is one name', ['/客户账套/科目余额表.xlsx'], 130, ['…/科目余额表.xlsx']],
    ['the name alone when the separator no longer fits', [`${FOLDER}科目余额表.xlsx`], 110, ['科目余额表.xlsx']],
    ['the middle of the name cut, its start and extension kept', [`${FOLDER}某某公司科目余额表.xlsx`], 105, ['某某…额表.xlsx']],
    ['a name without an extension keeps its end', [`${FOLDER}某某公司科目余额表`], 90, ['某某公…额表']],
    ['a path with backslashes', ['C:\\账套\\某某公司科目余额表.xlsx'], 105, ['某某…额表.xlsx']],
  ])('%s', (_, paths, room, shown) => {
    expect(shortenPaths(paths, room, width)).toEqual(shown)
  })

  it.each([
    ['two clients, the same ending', ['北京星辰科技有限公司_2020年5月_科目余额表_系统导出.xlsx', '上海星辰科技有限公司_2020年5月_科目余额表_系统导出.xlsx'], [300, 200, 106]],
    ['two types, the same ending', ['某某有限公司2020年度科目余额表.xlsx', '某某有限公司2020年度核算项目余额表.xlsx'], [200, 106]],
    ['months in the middle', ['北京星辰科技有限公司_2020年5月_科目余额表_系统导出.xlsx', '北京星辰科技有限公司_2020年6月_科目余额表_系统导出.xlsx'], [300, 200, 106]],
    ['one name the start of another', ['某某公司科目余额表.xlsx', '某某公司科目余额表2.xlsx', '某某公司科目余额表22.xlsx'], [100, 90]],
    ['one name the end of another', ['科目余额表.xlsx', '某科目余额表.xlsx', '某某科目余额表.xlsx'], [90, 80]],
  ])('%s never read the same, and each keeps its start and extension', (_, names, rooms) => {
    const paths = names.map((n) => FOLDER + n)
    for (const room of rooms) {
      const shown = shortenPaths(paths, room, width)
      expect(new Set(shown).size, `${room}: ${shown}`).toBe(paths.length)
      shown.forEach((display, i) => {
        const { name } = splitPath(paths[i])
        expect(width(display), display).toBeLessThanOrEqual(room)
        expect(display.startsWith(name[0]) || display.endsWith(name), display).toBe(true)
        expect(display.endsWith(name.slice(name.lastIndexOf('.'))), display).toBe(true)
        expect(couldBe(display, name), display).toBe(true)
        // None of the others could be what this one shows.
        names.forEach((other, j) => j === i || expect(couldBe(display, other), `${display} / ${other}`).toBe(false))
      })
    }
  })

  it('names alike in many places still read apart, each as wide as the room allows', () => {
    const names = []
    for (const client of ['北京', '上海']) {
      for (const month of ['5', '6', '12']) {
        for (const kind of ['科目余额表', '核算项目余额表', '序时账']) names.push(`${client}星辰科技有限公司_2020年${month}月_${kind}_系统导出.xlsx`)
      }
    }
    const paths = names.map((n) => FOLDER + n)
    for (const room of [130, 160, 200, 260, 330]) {
      const shown = shortenPaths(paths, room, width)
      expect(new Set(shown).size, `${room}`).toBe(paths.length)
      shown.forEach((display, i) => {
        expect(width(display), display).toBeLessThanOrEqual(room)
        // As much of the name as fits: one more character (and its ellipsis) would not.
        expect(width(display), display).toBeGreaterThan(room - 2 * 14 - 14)
        expect(couldBe(display, names[i]), display).toBe(true)
      })
    }
  })

  it('shows whole the paths of names that could read as each other only through an ellipsis of their own', () => {
    const paths = [`${FOLDER}某某…余额表.xlsx`, `${FOLDER}某某公司余额表.xlsx`]
    const shown = shortenPaths(paths, 100, width)
    expect(new Set(shown).size).toBe(2)
  })
})
