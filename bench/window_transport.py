#!/usr/bin/python3
"""Times the window's transport in the real program (under Xvfb and WebKitWebDriver):
start to the first route mounted; a grid event of ROWS x 15 cells (or ROWSxCOLUMNS) from a
backend thread to a page listener; the same grid sent back by the page as a command argument
until the backend has parsed it (the call is answered once its arguments are read; 15 columns
only). Prints peak memory of the program and of the web processes. With --receive-only the
way back is left out: that is how far the page can carry a sheet it is sent.

usage: xvfb-run -a bench/window_transport.py PROGRAM [--receive-only] [ROWS[xCOLUMNS] ...]
       (default 200000 1000000)
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import window_driver as wd  # noqa: E402

RECEIVE = """
const [rows, columns, done] = arguments;
let stop = null;
window.__BRIDGE__.listen('bench_grid', (e) => {
  const at = Date.now();
  const shape = [e.payload.length, e.payload[0].length];
  stop();
  done({ at, shape });
}).then((s) => {
  stop = s;
  window.__BRIDGE__.shell('bench.emit_grid', { event: 'bench_grid', rows, columns })
    .then((sent) => { window.__sent = sent; }, (error) => done({ error: String(error) }));
});
"""

SEND = """
const [rows, done] = arguments;
const data = new Array(rows);
for (let r = 0; r < rows; r++) {
  const row = new Array(15);
  for (let c = 0; c < 15; c++) row[c] = c % 3 == 0 ? '1001' + String(r).padStart(6, '0') : c % 3 == 1 ? r * 7 + c + 0.25 : null;
  data[r] = row;
}
const clearing = { year: 2022, account_num: '1000', account_name: '客商辅助', before_num: 0, after_num: 0,
                   column_name: '', keywords: '' };
const started = Date.now();
window.__BRIDGE__.invoke('cleaning_balance', { data, columns: [], clearing, selectType: '不是格式' }).then(
  (answer) => done({ ms: Date.now() - started, answer }),
  (error) => done({ error: String(error) }));
"""


def boot_time():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime"):
                return int(line.split()[1])
    return 0


def start_time_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    return (boot_time() + ticks / os.sysconf("SC_CLK_TCK")) * 1000


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    receive_only = "--receive-only" in sys.argv[2:]
    sizes = [tuple(int(n) for n in (a + "x15").split("x")[:2]) for a in sys.argv[2:] if a != "--receive-only"]
    sizes = sizes or [(200000, 15), (1000000, 15)]
    driver = wd.start(program)
    driver.set_script_timeout(900)  # the largest grids take minutes
    try:
        process = wd.program_process(driver)
        ready = driver.execute_script("return window.__pageReadyAt")
        print(f"start to first route mounted: {ready - start_time_ms(process):.0f} ms "
              f"(process start time has 10 ms resolution)")
        for rows, columns in sizes:
            got = driver.execute_async_script(RECEIVE, rows, columns)
            sent = driver.execute_script("return window.__sent")
            if "error" in got:
                print(f"{rows} rows x {columns} to the page: FAILED {got['error']}")
            else:
                print(f"{rows} rows x {columns} to the page: {got['at'] - sent['sentAt']:.0f} ms after the event was sent "
                      f"({sent['bytes'] / 1e6:.1f} MB JSON, built in {sent['buildMs']:.0f} ms; received {got['shape']})")
            if receive_only or columns != 15:
                continue
            back = driver.execute_async_script(SEND, rows)
            if "error" in back:
                print(f"{rows} rows to the backend: FAILED {back['error']}")
            else:
                print(f"{rows} rows x 15 to the backend: {back['ms']} ms until parsed and answered ({back['answer']})")
        for pid in wd.program_and_children(process):
            print(f"peak memory {wd.process_name(pid)} ({pid}): {wd.peak_memory_kib(pid) / 1024:.0f} MiB")
    finally:
        wd.stop(driver)


if __name__ == "__main__":
    main()
