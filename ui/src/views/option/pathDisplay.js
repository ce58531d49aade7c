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

// The name cut in its middle to fit `room`, reading unlike each of `others` (texts that must not
// match it). When even the shortest such cut is too wide, that cut is answered all the same.
function cutName(name, names, room, width) {
  const others = names.filter((other) => other !== name)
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
    for (let other = others.find(matches); other !== undefined; other = others.find(matches)) {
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

// The display of each path in a cell `room` pixels wide, `width(text)` being a text's width.
export function shortenPaths(paths, room, width) {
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
  const shown = paths.map((path, i) => {
    if (textWidth(path) <= room) return path
    const others = paths.filter((_, j) => j !== i)
    const { folder, name } = parts[i]
    // The last folders before the whole name, as many whole ones as fit, at least the separator.
    const ends = [...folder.matchAll(/[/\\]/g)].map((m) => folder.slice(m.index))
    const tail = ends.map((end) => end + name).find((t) => textWidth(ELLIPSIS + t) <= room)
    if (tail !== undefined && !others.some((o) => o.length > tail.length && o.endsWith(tail))) return ELLIPSIS + tail
    const otherNames = others.map((o) => splitPath(o).name)
    if (textWidth(name) <= room && !otherNames.includes(name)) return name
    return cutName(name, otherNames, room, textWidth)
  })
  // A name that itself holds an ellipsis could still read as another's cut: those show whole.
  const seen = new Map()
  shown.forEach((text) => seen.set(text, (seen.get(text) ?? 0) + 1))
  return shown.map((text, i) => (seen.get(text) > 1 ? paths[i] : text))
}
