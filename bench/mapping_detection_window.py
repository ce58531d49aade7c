#!/usr/bin/python3
"""Times the mapping page's header detection inside the program's
window (the web view's own script engine), over generated sheets of ROWS rows: the same runs as
bench/mapping_detection.mjs, on the page modules' own source.

usage: xvfb-run -a bench/mapping_detection_window.py PROGRAM [ROWS]   (default 1000000)
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import window_driver as wd  # noqa: E402

MODULES = [
    os.path.join(HERE, "..", "ui", "src", "views", "mapping", "cells.js"),
    os.path.join(HERE, "..", "ui", "src", "views", "mapping", "detect.js"),
    os.path.join(HERE, "mapping_fixtures.mjs"),
]


def as_script(path):
    """The module's text as plain script: its imports are the other modules, inlined beside it."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"^import .*$", "", text, flags=re.M)
    return re.sub(r"^export ", "", text, flags=re.M)


RUN = """
const [rows, done] = arguments;
try {
  const figures = window.__mappingBench(rows);
  done({ figures });
} catch (error) {
  done({ error: String(error) });
}
"""


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    source = "\n".join(as_script(path) for path in MODULES)
    install = ("window.__mappingBench = (function () {\n" + source +
               "\nreturn (rows) => measure({ detectBalanceColumns, detectJournalColumns }, rows);\n})();")
    driver = wd.start(program)
    try:
        driver.execute_script(install)
        got = driver.execute_async_script(RUN, rows)
        if "error" in got:
            sys.exit(f"FAILED: {got['error']}")
        print(f"in the window, {rows} rows")
        for label, ms in got["figures"]:
            print(f"{label:<64} {ms:8.1f} ms")
    finally:
        wd.stop(driver)


if __name__ == "__main__":
    main()
