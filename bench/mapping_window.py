#!/usr/bin/python3
"""Times the 序时账 mapping page in the real program (under Xvfb and WebKitWebDriver) on journals
of ROWS x 15 columns made by bench_generate: from opening the page to the table shown with its
rows (the backend's reading of the sheet and the detection included); detection's searches over
the whole held sheet, asked from the page as detection asks them (a header row that no row
holds and a column without codes: every row read); a scroll to the last row until it is drawn; a
jump to the middle until its cells are drawn;
from "确定" until `cleaned_chronological` has arrived. Prints peak memory of the program and of
the web processes after each size (each size runs in a program of its own). Then the open of the
same journal on the 科目余额表 page, whose detection searches the whole held sheet.

The open is split into its steps: the backend's stamps (CONVERTER_OPEN_TIMES, on its stderr) and
the page's performance marks, on one clock (ms since the epoch). "shown" is the first frame that
finds the rows in the table; "painted" the frame after it, by when the table's first draw was on
screen.

usage: xvfb-run -a -s "-screen 0 1280x1024x24" bench/mapping_window.py PROGRAM BENCH_GENERATE [--open-only] [ROWS ...]
       (default 200000 1000000; workbooks are kept in $BENCH_BOOKS, default /tmp; --open-only
       stops after the open)
"""

import contextlib
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import mapping_page as mp  # noqa: E402
import window_driver as wd  # noqa: E402

# The columns of bench_generate's journal, as a user maps them.
TITLES = ["会计年", "会计月", "记账时间", "凭证种类", "凭证编号", "编号", "业务说明", "科目编号", "科目名称",
          "借方发生额", "贷方发生额", "不适用", "不适用", "不适用", "不适用"]

# Opens the page as the file list does and reports when the table shows rows with its overlay gone.
OPEN = """
const [route, file, done] = arguments;
const app = document.querySelector('#app').__vue_app__;
const pinia = app.config.globalProperties.$pinia;
const store = pinia._s.get('transfer');
if (store) Object.assign(store, { selectType: '余额分借贷两列', currentFile: file });
else pinia.state.value.transfer = { selectType: '余额分借贷两列', needsScan: false, folderPath: '', fileTable: [],
                                    prevValueMap: {}, readyed: [], currentFile: file };
performance.clearMarks();
const started = performance.now();
performance.mark('mapping:push');
app.config.globalProperties.$router.push(route);
const shown = () => document.querySelector('.mapping-table .el-table-v2__row') &&
  !document.querySelector('.mapping-table .el-loading-mask');
const painted = () => {
  performance.mark('mapping:painted');
  const marks = performance.getEntriesByType('mark').filter((m) => m.name.startsWith('mapping:'))
    .map((m) => [m.name.slice(8), performance.timeOrigin + m.startTime]);
  done({ ms: shown.at - started, marks });
};
const poll = () => {
  if (!shown()) return requestAnimationFrame(poll);
  shown.at = performance.now();
  performance.mark('mapping:shown');
  requestAnimationFrame(painted);
};
requestAnimationFrame(poll);
"""

# A long wheel turn over the table until the last row is drawn.
SCROLL = """
const [last, done] = arguments;
const body = document.querySelector('.mapping-table .el-table-v2__body > div');
const started = performance.now();
const drawn = () => document.querySelector(`.mapping-table .el-table-v2__row[rowkey="${last}"]`);
const turn = () => body.dispatchEvent(new WheelEvent('wheel', { deltaY: 1e9, bubbles: true, cancelable: true }));
const poll = () => (drawn() ? done(performance.now() - started) : (turn(), requestAnimationFrame(poll)));
turn();
requestAnimationFrame(poll);
"""

# A jump to the middle of the sheet until its rows are drawn with their cells (they come from the
# backend in blocks as they are shown).
JUMP = """
const [middle, pitch, done] = arguments;
const body = document.querySelector('.mapping-table .el-table-v2__body > div');
const started = performance.now();
const filled = () => [...document.querySelectorAll('.mapping-table .el-table-v2__row')].some((row) => {
  const key = Number(row.getAttribute('rowkey'));
  return key >= middle && key < middle + 5 && row.querySelector('.cell-text')?.textContent !== '';
});
body.scrollTop = middle * pitch;
body.dispatchEvent(new Event('scroll'));
const poll = () => (filled() ? done(performance.now() - started) : requestAnimationFrame(poll));
requestAnimationFrame(poll);
"""

# Keeps the id of the sheet the page is given, for the searches below.
HELD = """
const [done] = arguments;
window.__BRIDGE__.listen('voucher_data', (e) => { window.__heldSheet = e.payload.sheet; }).then(() => done(null));
"""

# Best of three of each search, through the page's bridge as the page's detection asks.
SEARCH = """
const [searches, done] = arguments;
const sheet = window.__heldSheet;
(async () => {
  const out = [];
  for (const [label, command, args] of searches) {
    let best = Infinity, answer;
    for (let i = 0; i < 3; i++) {
      const t = performance.now();
      answer = await window.__BRIDGE__.invoke(command, { sheet, ...args });
      best = Math.min(best, performance.now() - t);
    }
    out.push([label, best, JSON.stringify(answer)]);
  }
  return out;
})().then((out) => done({ out }), (error) => done({ error: String(error) }));
"""

SEARCHES = [
    ["find_header_row, the balance words in a journal (no row holds them)", "find_header_row",
     {"words": ["科目", "编", "余额"], "from": 0}],
    ["find_header_row, the journal words from row 1000 (no row below holds them)", "find_header_row",
     {"words": ["凭证", "科目", "借", "贷"], "from": 1000}],
    ["find_code_rows, 科目编号 below the header", "find_code_rows", {"column": 7, "from": 1}],
    ["find_code_rows, 业务说明 (no code row: every row read twice)", "find_code_rows", {"column": 6, "from": 1}],
]

SUBMIT = """
const [done] = arguments;
let stop = null;
let started = 0;
window.__BRIDGE__.listen('cleaned_chronological', () => {
  const ms = performance.now() - started;
  stop();
  done({ ms });
}).then((s) => {
  stop = s;
  window.__BRIDGE__.listen('chronological_error', (e) => done({ error: String(e.payload) }));
  // A refused call shows its text in an error toast.
  const refused = () => document.querySelector('.el-message--error');
  const poll = () => (refused() ? done({ error: refused().textContent }) : setTimeout(poll, 50));
  poll();
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '确定');
  started = performance.now();
  button.click();
});
"""


def workbook(generator, rows):
    folder = os.environ.get("BENCH_BOOKS", "/tmp")
    path = os.path.join(folder, f"mapping-journal-{rows}.xlsx")
    if not os.path.exists(path):
        subprocess.run([generator, "journal", str(rows), path], check=True, stdout=subprocess.DEVNULL)
    return path


# The open's steps, from one stamp or mark to the next: (label, from, to); "b:" names a backend
# stamp, "p:" a page mark. A step whose stamps are missing is left out (a saved mapping found
# skips nothing; a payload small enough comes inside the script, without parts to fetch).
STEPS = [
    ("route to the page's setup", "p:push", "p:setup"),
    ("listeners and the read asked", "p:setup", "p:read-asked"),
    ("the page's first render (while the backend reads)", "p:setup", "p:mounted"),
    ("the ask to the backend", "p:read-asked", "b:read-asked"),
    ("the read (open, parse the sheet)", "b:read-begun", "b:sheet-read"),
    ("the workbook closed", "b:sheet-read", "b:book-closed"),
    ("the held grid planned (its cells checked, its blocks sized)", "b:book-closed", "b:grid-planned"),
    ("head and tail rows to JSON", "b:grid-planned", "b:ends-json"),
    ("the event's text made", "b:ends-json", "b:payload"),
    ("the event posted to the UI thread", "b:payload", "b:event-on-ui-thread"),
    ("the event's script made and sent", "b:event-on-ui-thread", "b:event-script-sent"),
    ("the script run, its payload asked for", "b:event-script-sent", "b:event-part-asked"),
    ("the payload fetched and parsed, handler reached", "b:event-part-asked", "p:sheet"),
    ("the event to the page's handler, in all", "b:payload", "p:sheet"),
    ("head rows to column descriptors", "p:sheet", "p:columns"),
    ("saved-mapping lookup (page)", "p:columns", "p:saved"),
    ("  of it in the backend", "b:saved-lookup", "b:saved-answered"),
    ("detection", "p:saved", "p:detected"),
    ("proposal applied, toasts", "p:detected", "p:applied"),
    ("the table rendered (Vue)", "p:applied", "p:rendered"),
    ("to the frame that shows the rows", "p:rendered", "p:shown"),
    ("that frame drawn (table's first draw)", "p:shown", "p:painted"),
    ("the held grid written (after the event, beside the page's work)", "b:emitted", "b:held-grid-written"),
    ("after the read, to the table painted", "b:sheet-read", "p:painted"),
]


def backend_stamps(log_path):
    stamps = {}
    with open(log_path, errors="replace") as log:
        for line in log:
            parts = line.split()
            if len(parts) >= 3 and parts[0] == "open-time":
                stamps.setdefault(parts[1], float(parts[2]))  # the open's, not a later event's
    return stamps


def print_split(label, marks, stamps):
    at = {"p:" + name: ms for name, ms in marks}
    at.update({"b:" + name: ms for name, ms in stamps.items()})
    if all(k in at for k in ("p:push", "p:painted", "b:read-begun", "b:sheet-read")):
        whole, read = at["p:painted"] - at["p:push"], at["b:sheet-read"] - at["b:read-begun"]
        print(f"{label}: open, route pushed to the table painted: {whole:.0f} ms = the read {read:.0f} ms "
              f"+ {whole - read:.0f} ms")
    for step, begin, end in STEPS:
        if begin in at and end in at:
            print(f"{label}:   {step}: {at[end] - at[begin]:.0f} ms")


def open_as_balance(program, path, rows):
    """The journal opened on the 科目余额表 page: no row holds the balance words, so detection
    searches the whole sheet the backend holds (the open's worst case)."""
    with started(program) as (driver, log):
        time.sleep(1)
        file = {"filePath": path, "sheetName": first_sheet(path), "sheetType": "科目余额表"}
        opened = driver.execute_async_script(OPEN, "/balance", file)
        label = f"{rows} rows on the 科目余额表 page"
        print(f"{label}: page opened to table shown with rows: {opened['ms']:.0f} ms")
        print_split(label, opened["marks"], backend_stamps(log))


@contextlib.contextmanager
def started(program):
    """The program with its open stamps on (in a log of its own): (driver, the log's path)."""
    log = tempfile.NamedTemporaryFile(prefix="mapping-window-", suffix=".log", delete=False)
    log.close()
    os.environ["WINDOW_DRIVER_LOG"] = log.name
    os.environ["CONVERTER_OPEN_TIMES"] = "1"
    driver = wd.start(program)
    try:
        driver.set_script_timeout(120)
        yield driver, log.name
    finally:
        wd.stop(driver)
        os.unlink(log.name)


def first_sheet(path):
    sheet = subprocess.run(["/usr/bin/python3", "-c", "import openpyxl,sys;"
                            "print(openpyxl.load_workbook(sys.argv[1], read_only=True).sheetnames[0])", path],
                           capture_output=True, text=True).stdout.strip()
    return sheet or "Sheet1"


def run(program, path, rows, open_only=False):
    with started(program) as (driver, log):
        file = {"filePath": path, "sheetName": first_sheet(path), "sheetType": "序时账"}
        # A user reaches the mapping page through two pages: by then the pages' code has come.
        time.sleep(1)
        driver.execute_async_script(HELD)
        opened = driver.execute_async_script(OPEN, "/voucher", file)
        print(f"{rows} rows: page opened to table shown with rows: {opened['ms']:.0f} ms")
        print_split(f"{rows} rows", opened["marks"], backend_stamps(log))
        if open_only:
            return
        searched = driver.execute_async_script(SEARCH, SEARCHES)
        if "error" in searched:
            print(f"{rows} rows: detection's searches FAILED {searched['error']}")
        for label, ms, answer in searched.get("out", []):
            print(f"{rows} rows: {label}: {ms:.0f} ms (answer {answer})")
        scrolled = driver.execute_async_script(SCROLL, rows)  # row 0 is the header: the last has index rows
        print(f"{rows} rows: scroll to the last row drawn: {scrolled:.0f} ms")
        pitch = driver.execute_script(
            "return document.querySelector('.mapping-table .el-table-v2__row').getBoundingClientRect().height")
        jumped = driver.execute_async_script(JUMP, rows // 2, pitch)
        print(f"{rows} rows: jump to the middle, rows drawn with their cells: {jumped:.0f} ms")
        # Titles as a user maps them (not timed); the detection has proposed most already.
        for column, title in enumerate(TITLES):
            if mp.titles(driver)[column] != title:
                mp.set_title(driver, column, title)
        mp.close_toasts(driver)
        submitted = driver.execute_async_script(SUBMIT)
        if "error" in submitted:
            print(f"{rows} rows: \"确定\" to cleaned_chronological: FAILED {submitted['error']}")
        else:
            print(f"{rows} rows: \"确定\" to cleaned_chronological: {submitted['ms']:.0f} ms")
        for pid in wd.program_and_children(wd.program_process(driver)):
            print(f"{rows} rows: peak memory {wd.process_name(pid)} ({pid}): {wd.peak_memory_kib(pid) / 1024:.0f} MiB")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    program, generator = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    open_only = "--open-only" in sys.argv[3:]
    sizes = [int(a) for a in sys.argv[3:] if a != "--open-only"] or [200000, 1000000]
    for rows in sizes:
        run(program, workbook(generator, rows), rows, open_only)
        open_as_balance(program, workbook(generator, rows), rows)


if __name__ == "__main__":
    main()
