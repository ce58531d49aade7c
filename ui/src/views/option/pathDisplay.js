// How the file list shows a path in a cell too narrow for it: the folder part is cut first (from
// its start, by whole folders), then the middle of the file's name; the name's start and its
// extension always stay. Each row is cut so that no other row's path could read the same.

export const ELLIPSIS = '…'

// The last separator of either kind splits the folder (kept with its separator) from the name.
export function splitPath(path) {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return { folder: path.slice(0, at + 1), name: path.slice(at + 1) }
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

// The kept runs of a cut text, in order; each gap between them reads as one ellipsis and stands
// for at least one character, so a text "matches" when it can be the text that was cut.
const pattern = (runs) => new RegExp('^' + runs.map(escape).join('[^]+') + '$', 'u')

// Runs of the kept positions of `chars`; a single character between two kept ones is kept too,
// for an ellipsis in its place would tell no more and take as much room.
function runsOf(chars, kept) {
  const runs = []
  let inRun = false
  chars.forEach((c, i) => {
    if (kept[i] || (kept[i - 1] && kept[i + 1])) {
      if (!inRun) runs.push('')
      runs[runs.length - 1] += c
      inRun = true
    } else inRun = false
  })
  if (!inRun) runs.push('')
  return runs
}

// The extension is the last dot and what follows it, unless the dot starts the name.
function extensionStart(chars) {
  const dot = chars.lastIndexOf('.')
  return dot > 0 ? dot : chars.length
}

const commonPrefix = (a, b) => {
  let n = 0
  while (n < a.length && n < b.length && a[n] === b[n]) n++
  return n
}

// The names of the list, looked up by the runs a cut keeps: a name a cut could read as holds every
// run, so only the names that hold the run's rarest three characters are tried, in list order.
function nameIndex(names) {
  const grams = new Map()
  names.forEach((name, at) => {
    const chars = Array.from(name)
    for (let i = 0; i + 3 <= chars.length; i++) {
      const gram = chars[i] + chars[i + 1] + chars[i + 2]
      const list = grams.get(gram)
      if (list === undefined) grams.set(gram, [at])
      else if (list[list.length - 1] !== at) list.push(at)
    }
  })
  const everyName = names.map((_, at) => at)
  return {
    // The first name of the list, other than `name`, that the cut keeping `runs` could be.
    firstMatch(runs, name) {
      let tried = everyName
      for (const run of runs) {
        const chars = Array.from(run)
        for (let i = 0; i + 3 <= chars.length; i++) {
          const list = grams.get(chars[i] + chars[i + 1] + chars[i + 2]) ?? []
          if (list.length < tried.length) tried = list
        }
      }
      const cut = pattern(runs)
      for (const at of tried) if (names[at] !== name && cut.test(names[at])) return names[at]
      return undefined
    },
  }
}

// The name cut in its middle to fit `room`, reading unlike each other name of `names` (a
// nameIndex). When even the shortest such cut is too wide, that cut is answered all the same.
function cutName(name, names, room, width) {
  const chars = Array.from(name)
  const ext = extensionStart(chars)
  const kept = []
  const runs = () => runsOf(chars, kept)
  const cost = (r) => r.reduce((sum, run) => sum + width(run), 0) + (r.length - 1) * width(ELLIPSIS)
  const matches = (other) => pattern(runs()).test(other)
  const keepRange = (from, to) => {
    for (let i = Math.max(0, from); i < Math.min(ext, to); i++) kept[i] = true
  }

  // First what tells this name from each other one it could be read as: the start through
  // their first difference, the end from their last one, or a few characters around either; the
  // cheapest that fits, a window of three before one of two before a single character. When the
  // windows of all the others together do not fit, the smaller windows are tried for all.
  const distinguish = (smallest) => {
    kept.splice(0, kept.length, ...chars.map((_, i) => i === 0 || i >= ext))
    const nextOther = () => names.firstMatch(runs(), name)
    for (let other = nextOther(); other !== undefined; other = nextOther()) {
      const otherChars = Array.from(other)
      const first = commonPrefix(chars, otherChars)
      const last = chars.length - 1 - commonPrefix([...chars].reverse(), [...otherChars].reverse())
      const groups = [
        [[0, first + 1], [last, ext], [first - 1, first + 2], [last - 1, last + 2]],
        [[first, first + 2], [last - 1, last + 1]],
        [[first, first + 1], [last, last + 1]],
      ].slice(smallest)
      const saved = [...kept]
      let best = null
      for (const ranges of groups) {
        for (const [from, to] of ranges) {
          keepRange(from, to)
          const c = cost(runs())
          const fits = c <= room
          if (!matches(other) && (best === null || (fits && !best.fits) || (fits === best.fits && c < best.cost))) {
            best = { cost: c, fits, kept: [...kept] }
          }
          kept.splice(0, kept.length, ...saved)
        }
        if (best?.fits) break
      }
      // The start through the first difference always tells them apart (or, past this stem, the end).
      if (best === null) keepRange(0, ext)
      else kept.splice(0, kept.length, ...best.kept)
    }
    return cost(runs()) <= room
  }
  for (let smallest = 0; !distinguish(smallest) && smallest < 2; smallest++);

  // Then as much more of the name as fits, from its start and its end in turn; the end first, so
  // that an ellipsis stands before the extension only when nothing else fits.
  const full = { head: false, tail: false }
  if (!kept[ext - 1] && ext > 0) {
    kept[ext - 1] = true
    if (cost(runs()) > room) kept[ext - 1] = false
  }
  while (!full.head || !full.tail) {
    for (const side of ['head', 'tail']) {
      const at = side === 'head' ? kept.indexOf(false) : kept.lastIndexOf(false)
      if (at === -1) full.head = full.tail = true
      if (full[side]) continue
      kept[at] = true
      if (cost(runs()) > room) {
        kept[at] = false
        full[side] = true
      }
    }
  }
  return runs().join(ELLIPSIS)
}

// The display of each path of the list in a cell `room` pixels wide, `width(text)` being a text's
// width; `shown(i)` works out the one of the i-th path when it is first asked for: a table of
// thousands of rows asks only for those it draws.
export function pathDisplays(paths, room, width) {
  const charWidths = new Map()
  const textWidth = (text) => {
    let sum = 0
    for (const c of text) {
      if (!charWidths.has(c)) charWidths.set(c, width(c))
      sum += charWidths.get(c)
    }
    return sum
  }
  const parts = paths.map(splitPath)
  // How many paths end in each of their folder-and-name ends (from each separator on), how many
  // are each path, which rows have each name: whether another path reads the same is counted,
  // not searched, in a list of thousands.
  const count = (map, key) => map.set(key, (map.get(key) ?? 0) + 1)
  const endings = new Map()
  const whole = new Map()
  const named = new Map()
  paths.forEach((path, i) => {
    for (const m of parts[i].folder.matchAll(/[/\\]/g)) count(endings, path.slice(m.index))
    count(whole, path)
    const rows = named.get(parts[i].name)
    if (rows) rows.push(i)
    else named.set(parts[i].name, [i])
  })
  let names = null
  const cuts = new Map()
  const cut = (i) => {
    const path = paths[i]
    if (textWidth(path) <= room) return path
    const { folder, name } = parts[i]
    // The last folders before the whole name, as many whole ones as fit, at least the separator.
    const ends = [...folder.matchAll(/[/\\]/g)].map((m) => folder.slice(m.index))
    const tail = ends.map((end) => end + name).find((t) => textWidth(ELLIPSIS + t) <= room)
    // Another path longer than the tail and ending in it: every path that ends in it but the tail
    // itself, and this one when it is longer.
    const longer = tail === undefined ? 0 : (endings.get(tail) ?? 0) - (whole.get(tail) ?? 0) - (path.length > tail.length ? 1 : 0)
    if (tail !== undefined && longer === 0) return ELLIPSIS + tail
    if (textWidth(name) <= room && named.get(name).length === 1) return name
    names ??= nameIndex(parts.map((part) => part.name))
    return cutName(name, names, room, textWidth)
  }
  const cutOf = (i) => {
    if (!cuts.has(i)) cuts.set(i, cut(i))
    return cuts.get(i)
  }
  // Two rows that read the same show their whole paths. Without an ellipsis in a path, only rows
  // of one name can (their paths, tails or cuts are made to read as no other name); with one,
  // every row is compared.
  const ellipsisInPaths = paths.some((path) => path.includes(ELLIPSIS))
  let seen = null
  const readsAsAnother = (i, text) => {
    if (!ellipsisInPaths) return named.get(parts[i].name).some((j) => j !== i && cutOf(j) === text)
    if (seen === null) {
      seen = new Map()
      paths.forEach((_, j) => count(seen, cutOf(j)))
    }
    return seen.get(text) > 1
  }
  return {
    shown(i) {
      const text = cutOf(i)
      return readsAsAnother(i, text) ? paths[i] : text
    },
  }
}

// The display of each path in a cell `room` pixels wide, `width(text)` being a text's width.
export function shortenPaths(paths, room, width) {
  const displays = pathDisplays(paths, room, width)
  return paths.map((_, i) => displays.shown(i))
}
