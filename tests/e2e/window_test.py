#!/usr/bin/python3
"""End-to-end tests of the real program: its window, the bridge between page and backend,
the window's permissions and its refusal to leave its own pages.

usage: xvfb-run -a tests/e2e/window_test.py PROGRAM
"""

import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_driver as wd  # noqa: E402

PROGRAM = None
TITLE = "Varnelo财务文件转换工具"
BALANCE_ROWS = [
    ["科目编号", "科目名称", "期初余额", "借方发生额", "贷方发生额", "期末余额"],
    ["1001", "库存现金", 100.5, 20, 10, 110.5],
    ["1002", "银行存款", 2000, None, 500, 1500],
]

# Registers a listener through the bridge and keeps what it receives in window.__seen[name].
LISTEN = """
const [name, done] = arguments;
window.__seen = window.__seen || {};
window.__seen[name] = [];
window.__BRIDGE__.listen(name, (e) => window.__seen[name].push(e.payload)).then(
  (stop) => { window.__stops = window.__stops || {}; window.__stops[name] = stop; done(true); },
  (error) => done(String(error)));
"""

FETCH = """
const [path, init, done] = arguments;
fetch(path, init).then(async (r) => done({ status: r.status, type: r.headers.get('Content-Type'),
                                          body: (await r.text()).slice(0, 2000) }),
                       (e) => done({ error: String(e) }));
"""


wait_for = wd.wait_for


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="window-e2e-")
        cls.workbook = os.path.join(cls.folder, "余额表.xlsx")
        book = openpyxl.Workbook()
        book.active.title = "余额"
        for row in BALANCE_ROWS:
            book.active.append(row)
        book.save(cls.workbook)
        cls.save_path = os.path.join(cls.folder, "导入.xlsx")
        # The saved mappings of this run go to a folder of its own, not to the user's.
        cls.config_home = os.path.join(cls.folder, "config")
        cls.config = wd.ConfigHome(cls.config_home)
        cls.driver = wd.start(PROGRAM, f"--preset-folder={cls.folder}", f"--preset-save={cls.save_path}")

    @classmethod
    def tearDownClass(cls):
        wd.stop(cls.driver)
        cls.config.restore()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def seen(self, name):
        return self.driver.execute_script("return (window.__seen || {})[arguments[0]]", name)

    def test_window_title_size_and_position(self):
        d = self.driver
        self.assertEqual(d.title, TITLE)
        rect = d.get_window_rect()
        self.assertEqual((rect["width"], rect["height"]), (800, 650))
        screen = d.execute_script("return [screen.width, screen.height]")
        self.assertEqual((rect["x"], rect["y"]), ((screen[0] - 800) // 2, (screen[1] - 650) // 2))
        self.assertTrue(d.current_url.startswith("app://localhost/index.html"))
        self.assertEqual(d.find_element("tag name", "h1").text, TITLE)

    def test_minimum_size_is_enforced_and_larger_sizes_are_not(self):
        d = self.driver
        try:
            for asked, got in [((300, 200), (600, 490)), ((590, 900), (600, 900)), ((1000, 700), (1000, 700))]:
                d.set_window_rect(width=asked[0], height=asked[1])
                rect = wait_for(lambda: (r := d.get_window_rect()) and (r["width"], r["height"]) == got and r, 5)
                self.assertTrue(rect, f"asked {asked}, got {d.get_window_rect()}")
        finally:
            d.set_window_rect(width=800, height=650)

    def test_command_is_answered_through_the_bridge(self):
        answer = wd.invoke(self.driver, "get_file_info", {"folderPath": self.folder})
        self.assertEqual(answer, {"ok": True, "value": [200, [{"file_path": self.workbook, "sheet_name": "余额",
                                                              "sheet_type": "科目余额表"}], ""]})

    def test_command_errors_reach_the_page_as_texts(self):
        cases = [
            ("get_file_info ", {"folderPath": self.folder}, "Command get_file_info  not found"),
            ("Clear_data", {}, "Command Clear_data not found"),
            ("read_excel_file", {"path": self.workbook, "sheetType": "科目余额表"},
             "invalid args `sheet` for command `read_excel_file`: command read_excel_file missing required key sheet"),
        ]
        for command, args, error in cases:
            with self.subTest(command=command):
                self.assertEqual(wd.invoke(self.driver, command, args), {"ok": False, "error": error})

    def test_event_reaches_a_listener_until_it_stops(self):
        d = self.driver
        self.assertIs(d.execute_async_script(LISTEN, "balance_data"), True)
        args = {"path": self.workbook, "sheet": "余额", "sheetType": "科目余额表"}
        self.assertEqual(wd.invoke(d, "read_excel_file", args), {"ok": True, "value": None})
        [payload] = wait_for(lambda: self.seen("balance_data"))
        # The sheet stays with the backend; the event brings its first and last rows.
        self.assertEqual(payload, {"sheet": payload.get("sheet"), "rowCount": 3, "head": BALANCE_ROWS,
                                   "tailStart": 3, "tail": []})
        self.assertIsInstance(payload["sheet"], int)
        d.execute_script("window.__stops['balance_data']()")
        time.sleep(0.2)  # the stop is sent without waiting
        wd.invoke(d, "read_excel_file", args)
        time.sleep(1)
        self.assertEqual(len(self.seen("balance_data")), 1)

    def test_a_listener_asked_in_the_same_turn_as_a_command_hears_its_event(self):
        # A page asks for its listener and then, without waiting, for the command whose event it
        # listens for (as the mapping page does while it is first drawn). The listener's own call
        # is held back here, so the event comes before the window has answered it.
        d = self.driver
        missing = os.path.join(self.folder, "不存在.xlsx")
        outcome = d.execute_async_script("""
const [path, done] = arguments;
const realFetch = window.fetch;
window.fetch = (url, init) => String(url).endsWith('/event.listen')
  ? new Promise((resolve) => setTimeout(resolve, 1500)).then(() => realFetch(url, init))
  : realFetch(url, init);
const seen = [];
let stop = null;
window.__BRIDGE__.listen('read_excel_error', (e) => seen.push(e.payload)).then((s) => { stop = s; });
window.__BRIDGE__.invoke('read_excel_file', { path, sheet: '余额', sheetType: '科目余额表' }).then(
  () => setTimeout(() => { window.fetch = realFetch; done({ seenBeforeListenAnswered: stop === null, seen }); }, 1000),
  (error) => { window.fetch = realFetch; done({ error: String(error) }); });
""", missing)
        self.assertEqual(outcome, {"seenBeforeListenAnswered": True, "seen": [f"无法打开文件 {missing}：文件不存在"]})
        # Listeners carried in a form other than the bridge's refuse the call before it runs.
        key = d.execute_script("return BRIDGE_KEY")
        for carried in ["x", "%5B1%5D", "%5B%5B1%2C2%5D%5D", "%5B%5B-1%2C%22read_excel_error%22%5D%5D"]:
            with self.subTest(carried=carried):
                answer = d.execute_async_script(FETCH, "/__bridge/invoke/clear_data", {
                    "method": "POST", "body": "{}", "headers": {"X-Bridge-Key": key, "X-Bridge-Listen": carried}})
                self.assertEqual((answer["status"], answer["body"]), (400, "invalid listeners"))

    def test_large_and_small_events_arrive_whole_and_in_order(self):
        d = self.driver
        self.assertIs(d.execute_async_script(LISTEN, "bench_grid"), True)
        # 80,000 rows (over 8 MiB, so fetched in several parts cut between UTF-8 sequences) and
        # 3 rows inside the script; the first sent comes first though it takes longer to fetch.
        big = wd.shell(d, "bench.emit_grid", {"event": "bench_grid", "rows": 80000, "columns": 15})
        self.assertTrue(big["ok"], big)
        self.assertGreater(big["value"]["bytes"], 8 * 1024 * 1024)
        small = wd.shell(d, "bench.emit_grid", {"event": "bench_grid", "rows": 3, "columns": 15})
        self.assertTrue(small["ok"], small)
        shapes = wait_for(lambda: d.execute_script(
            "const s = window.__seen.bench_grid; return s.length == 2 && "
            "s.map(g => [g.length, g[0].length, g[g.length - 1][0], g[g.length - 1][3], g[g.length - 1][4]])"))
        self.assertEqual(shapes, [[80000, 15, "1001079999", "科目079999", 559997.99],
                                  [3, 15, "1001000002", "科目000002", 18.02]])
        # Each part was served once and is gone.
        for path in ["/__bridge/event/1/0", "/__bridge/event/1/1", "/__bridge/event/1", "/__bridge/event/x/0"]:
            with self.subTest(path=path):
                again = d.execute_async_script(FETCH, path, {"headers": {"X-Bridge-Key": d.execute_script("return BRIDGE_KEY")}})
                self.assertEqual(again["status"], 404)

    def test_window_operations_outside_the_table_are_refused(self):
        cases = [
            ("window.set_size", {"width": 10, "height": 10}, "Command window.set_size not allowed by ACL"),
            ("window.set_title", {"title": "x"}, "Command window.set_title not allowed by ACL"),
            ("dialog.message", {"message": "x"}, "Command dialog.message not allowed by ACL"),
            ("opener.open_url", {"url": "file:///etc/passwd"}, "URL file:///etc/passwd is not allowed by the opener scope"),
            ("opener.open_url", {"url": "/etc/passwd"}, "URL /etc/passwd is not allowed by the opener scope"),
        ]
        for operation, args, error in cases:
            with self.subTest(operation=operation, args=args):
                self.assertEqual(wd.shell(self.driver, operation, args), {"ok": False, "error": error})
        self.assertEqual(self.driver.title, TITLE)
        self.assertEqual(self.driver.get_window_rect()["width"], 800)

    def test_dialogs_answer_the_preset_paths(self):
        self.assertEqual(wd.shell(self.driver, "dialog.open", {"directory": True}), {"ok": True, "value": self.folder})
        self.assertEqual(
            wd.shell(self.driver, "dialog.save", {"filters": [{"name": "Excel 工作簿", "extensions": ["xlsx"]}]}),
            {"ok": True, "value": self.save_path})

    def test_the_data_folder_is_where_saved_mappings_are_kept(self):
        folder = wd.shell(self.driver, "path.app_data_dir")
        self.assertTrue(folder["ok"], folder)
        self.assertEqual(os.path.dirname(folder["value"]), self.config_home)
        clearing = {"year": None, "account_num": "", "account_name": "", "before_num": None, "after_num": None,
                    "column_name": "", "keywords": ""}
        saved = wd.invoke(self.driver, "save_config", {"signature": "科目编号|科目名称", "sheetType": "科目余额表",
                                                       "columns": [], "clearing": clearing, "borrowing": [],
                                                       "checkbox": False})
        self.assertEqual(saved, {"ok": True, "value": None})
        with open(os.path.join(folder["value"], "configs.json"), encoding="utf-8") as f:
            self.assertIn("科目余额表|科目编号|科目名称", json.load(f))

    def test_bridge_refuses_calls_without_the_window_key(self):
        d = self.driver
        answer = d.execute_async_script(FETCH, "/__bridge/invoke/clear_data", {"method": "POST", "body": "{}"})
        self.assertEqual(answer["status"], 403)
        answer = d.execute_async_script(FETCH, "/__bridge/shell/window.close", {"method": "POST", "body": "{}"})
        self.assertEqual(answer["status"], 403)
        self.assertEqual(d.title, TITLE)

    def test_assets_are_served_by_exact_path_with_their_types(self):
        d = self.driver
        index = d.execute_async_script(FETCH, "/index.html", {})
        self.assertEqual((index["status"], index["type"]), (200, "text/html; charset=utf-8"))
        self.assertIn(TITLE, index["body"])
        for path in ["/index.htm", "/assets/", "/index.html/"]:
            with self.subTest(path=path):
                self.assertEqual(d.execute_async_script(FETCH, path, {})["status"], 404)

    def test_navigation_away_from_the_pages_is_refused(self):
        d = self.driver
        start = d.current_url
        for target in ["file:///etc/passwd", "about:blank", "data:text/html,<h1>x</h1>"]:
            with self.subTest(target=target):
                d.execute_script("window.location.href = arguments[0]", target)
                time.sleep(0.5)
                self.assertEqual(d.current_url, start)
                self.assertTrue(d.execute_script("return !!window.__BRIDGE__ && !!window.__pageReadyAt"))
        self.assertIsNone(d.execute_script("return window.open('app://localhost/index.html')"))

    def test_frames_get_neither_outside_pages_nor_the_bridge(self):
        d = self.driver
        script = """
        const [src, done] = arguments;
        const frame = document.createElement('iframe');
        frame.src = src;
        document.body.appendChild(frame);
        setTimeout(() => {
          let seen;
          try { seen = { href: frame.contentWindow.location.href, bridge: !!frame.contentWindow.__BRIDGE__ }; }
          catch (e) { seen = { error: String(e) }; }
          frame.remove();
          done(seen);
        }, 800);
        """
        # A refused frame stays on about:blank, which shares our origin; an outside page that
        # loaded would be another origin, and looking into it would fail.
        for src in ["data:text/html,<p>x</p>", "https://example.invalid/"]:
            with self.subTest(src=src):
                self.assertEqual(d.execute_async_script(script, src), {"href": "about:blank", "bridge": False})
        # A local file does not even get a window.
        seen = d.execute_async_script(script, "file:///etc/passwd")
        self.assertIn(seen.get("href"), (None, "about:blank"), seen)
        own = d.execute_async_script(script, "app://localhost/index.html")
        self.assertFalse(own.get("bridge"), own)


class StartTest(unittest.TestCase):
    def test_without_a_display_start_up_fails_with_code_101(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = subprocess.run([PROGRAM], env=env, capture_output=True, timeout=30)
        self.assertEqual(run.returncode, 101)
        self.assertIn(b"error while running the application", run.stderr)


class CloseTest(unittest.TestCase):
    def test_closing_the_window_ends_the_program_and_not_another_copy(self):
        other = wd.Bystander(PROGRAM)
        driver = None
        try:
            driver = wd.start(PROGRAM)
            program = wd.program_process(driver)
            # The page does not wait: its answer may be lost with the window.
            driver.execute_script("setTimeout(() => window.__BRIDGE__.shell('window.close', {}), 300)")
            self.assertTrue(wait_for(lambda: wd.has_ended(program), 10))
            self.assertTrue(other.untouched())
        finally:
            if driver:
                wd.stop(driver)
            other.close()



class FileSizeLimitTest(unittest.TestCase):
    def test_a_write_over_the_file_size_limit_fails_with_its_message(self):
        folder = tempfile.mkdtemp(prefix="window-fsize-")
        config = wd.ConfigHome(folder)
        driver = wd.start(PROGRAM)
        clearing = {"year": None, "account_num": "", "account_name": "", "before_num": None, "after_num": None,
                    "column_name": "", "keywords": ""}

        def save(signature, columns):
            return wd.invoke(driver, "save_config", {"signature": signature, "sheetType": "序时账", "columns": columns,
                                                     "clearing": clearing, "borrowing": [], "checkbox": False})
        try:
            program = wd.program_process(driver)
            for n in range(5):
                self.assertEqual(save(f"旧{n}", ["x" * 60000]), {"ok": True, "value": None})
            settings = wd.shell(driver, "path.app_data_dir")["value"]
            before = os.listdir(settings)
            # As `prlimit --fsize` or a quota would: the settings file (300 kB) no longer fits.
            # (The window's own messages stay below the limit.)
            resource.prlimit(program, resource.RLIMIT_FSIZE, (128 << 10, resource.RLIM_INFINITY))
            self.assertEqual(save("新", []), {"ok": True, "value": [202, "保存配置失败：文件过大，磁盘无法写入"]})
            self.assertFalse(wd.has_ended(program))
            self.assertEqual(wd.invoke(driver, "get_config", {"signature": "旧4", "sheetType": "序时账"})["value"][0], 200)
            self.assertEqual(os.listdir(settings), before)  # nothing left of the failed write
        finally:
            wd.stop(driver)
            config.restore()
            shutil.rmtree(folder, ignore_errors=True)

if __name__ == "__main__":
    wd.run_tests(globals())
