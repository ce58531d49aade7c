#!/usr/bin/python3
"""Times the file list in the real program (under Xvfb and WebKitWebDriver) on a folder of COUNT
small workbooks that the benchmark makes in a temporary folder of its own (one workbook, copied
under client-like names): from "确认" on the Home page to the list drawn with its rows (the
backend's scan included, and from the scan's rows taken in by the page on); a jump to the last row until it is
drawn; then a scroll through the list, a step a frame, with its frames' times.

usage: xvfb-run -a -s "-screen 0 1280x1024x24" bench/file_list_window.py PROGRAM [COUNT ...]
       (default 5000)
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import mapping_page as mp  # noqa: E402
import window_driver as wd  # noqa: E402
from mapping_books import balance_sheet, write_book  # noqa: E402

LAYOUT = "余额分借贷两列"
# Names as clients' exports have them; the scan recognises some types by name, not all.
KINDS = ["科目余额表", "序时账", "辅助核算余额", "辅助明细账", "导出数据"]

# The rows of the file list that are drawn, whatever table draws them.
ROWS = "document.querySelectorAll('.file-list .el-table-v2__row, .el-table__body-wrapper tr.el-table__row')"
SCROLLER = ("document.querySelector('.file-list .el-table-v2__body > div') || "
            "document.querySelector('.el-table__body-wrapper .el-scrollbar__wrap')")

# "确认" clicked; the time of the scan's rows taken in by the page, of the first frame that finds rows drawn and the
# scan's overlay gone, and of the frame after it (by when that draw is on screen).
CONFIRM = f"""
const [done] = arguments;
// The scan's rows reach the store the moment its answer is taken in.
const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('transfer');
let answered = null;
store.$subscribe((_, state) => {{
  if (answered === null && state.fileTable.length > 0) answered = performance.now();
}}, {{ flush: 'sync' }});
const drawn = () => location.hash === '#/option' && {ROWS}.length > 0 &&
  ![...document.querySelectorAll('.el-main .el-loading-mask')].some((m) => m.offsetParent);
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '确认');
const started = performance.now();
button.click();
const poll = () => {{
  if (!drawn()) return requestAnimationFrame(poll);
  const shown = performance.now();
  requestAnimationFrame(() => done({{ answered: answered - started, shown: shown - started,
                                      painted: performance.now() - started }}));
}};
requestAnimationFrame(poll);
"""

# To the end of the list until the row of the last file (its index in the first cell) is drawn.
TO_END = f"""
const [count, done] = arguments;
const scroller = {SCROLLER};
const started = performance.now();
const last = () => [...{ROWS}].some((row) => row.textContent.trim().startsWith(String(count)) &&
  row.getBoundingClientRect().bottom <= scroller.getBoundingClientRect().bottom + 1);
scroller.scrollTop = scroller.scrollHeight;
scroller.dispatchEvent(new Event('scroll'));
const poll = () => (last() ? done(performance.now() - started) : requestAnimationFrame(poll));
requestAnimationFrame(poll);
"""

# Back up through the list, STEPS steps of a wheel notch each, one a frame: the frames' times.
SCROLL = f"""
const [steps, done] = arguments;
const scroller = {SCROLLER};
const frames = [];
let at = performance.now();
const step = (i) => {{
  const now = performance.now();
  if (i > 0) frames.push(now - at);
  at = now;
  if (i === steps) return done(frames);
  scroller.scrollTop = Math.max(0, scroller.scrollTop - 120);
  scroller.dispatchEvent(new Event('scroll'));
  requestAnimationFrame(() => step(i + 1));
}};
requestAnimationFrame(() => step(0));
"""


def make_folder(folder, count):
    model = os.path.join(folder, "model.xlsx")
    write_book(model, balance_sheet(LAYOUT)[0])
    books = os.path.join(folder, "books")
    os.makedirs(books)
    for i in range(count):
        shutil.copyfile(model, os.path.join(books, f"客户{i:05d}有限公司_2020年度_{KINDS[i % len(KINDS)]}.xlsx"))
    os.unlink(model)
    return books


def run(program, count):
    workspace = mp.Workspace("file-list-bench-")
    try:
        books = make_folder(workspace.folder, count)
        driver = wd.start(program, f"--preset-folder={books}")
        try:
            driver.set_script_timeout(900)  # a list drawn all at once takes minutes
            mp.choose_folder(driver, LAYOUT, books)
            shown = driver.execute_async_script(CONFIRM)
            print(f"{count} workbooks: \"确认\" to the scan's rows in the page's store: {shown['answered']:.0f} ms")
            print(f"{count} workbooks: \"确认\" to the list drawn with its rows: {shown['shown']:.0f} ms "
                  f"(on screen by {shown['painted']:.0f} ms)")
            print(f"{count} workbooks: the scan's rows in the store to the list on screen: {shown['painted'] - shown['answered']:.0f} ms")
            ended = driver.execute_async_script(TO_END, count)
            print(f"{count} workbooks: jump to the last row until it is drawn: {ended:.0f} ms")
            frames = sorted(driver.execute_async_script(SCROLL, 120))
            print(f"{count} workbooks: scroll of {len(frames)} wheel steps, a step a frame: frames median "
                  f"{frames[len(frames) // 2]:.1f} ms, 95th {frames[int(len(frames) * 0.95)]:.1f} ms, "
                  f"slowest {frames[-1]:.1f} ms, in all {sum(frames):.0f} ms")
        finally:
            wd.stop(driver)
    finally:
        workspace.close()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    for count in [int(a) for a in sys.argv[2:]] or [5000]:
        started = time.monotonic()
        run(program, count)
        print(f"{count} workbooks: the whole run {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()
