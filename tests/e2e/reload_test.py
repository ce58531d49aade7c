#!/usr/bin/python3
"""End-to-end tests of the window when its web process dies under the page: the work comes back
(the file list as it was, the tables cleaned before, the cleanings still running) and the page
says what was kept; with no work yet the start page comes back and says so; a web process that
keeps dying is not restarted for ever.

A WebDriver session ends with the web process, so the program is started here with its remote
inspector on a port of its own, and every look at the page is a new session attached to it.

usage: xvfb-run -a tests/e2e/reload_test.py PROGRAM
"""

import os
import shutil
import signal
import sys
import tempfile
import unittest

import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mapping_page as mp  # noqa: E402
import window_driver as wd  # noqa: E402
from mapping_books import balance_sheet, expected_table, journal_sheet, read_output, write_book  # noqa: E402
from window_driver import wait_for  # noqa: E402

PROGRAM = None
TITLE = "Varnelo财务文件转换工具"
RELOADED = "页面意外停止，已重新载入。请重新选择文件夹后继续操作。"
GIVEN_UP = "页面多次意外停止，已不再重新载入。请关闭窗口后重新启动程序。"
KEPT = "页面意外停止，已重新载入，停止前的工作已恢复：\n文件列表（2 个文件）及各文件所选的目标数据表类型；\n"
LAYOUT = "余额以借贷列反应方向"

# The two workbooks of the folder the Home page's dialog answers: type, file, what a user maps.
_balance_rows, _balance_titles, _balance_fields, _ = balance_sheet(LAYOUT)
_journal_rows, _journal_titles, _journal_fields, _journal_drop = journal_sheet()
BOOKS = {
    "科目余额表": ("余额.xlsx", _balance_rows, _balance_titles, _balance_fields, None),
    "序时账": ("序时.xlsx", _journal_rows, _journal_titles, _journal_fields, _journal_drop),
}
# What the export must hold of each: rows and amount sums.
BOTH_TABLES = {sheet_type: expected_table(rows, titles, fields.get("剔除前多少行", 0), fields.get("剔除后多少行", 0), drop)
               for sheet_type, (_, rows, titles, fields, drop) in BOOKS.items()}

BALANCE = [
    ["科目编号", "科目名称", "借贷方向", "期初余额借方数", "期初余额贷方数", "借方发生额", "贷方发生额",
     "期末余额借方数", "期末余额贷方数"],
    ["1001", "库存现金", "借", 100, 0, 0, 30, 70, 0],
    ["1002", "银行存款", "借", 1000, 0, 500, 0, 1500, 0],
]
VOUCHERS = [
    ["记账时间", "会计年", "会计月", "凭证种类", "凭证编号", "业务说明", "科目编号", "借方发生额", "贷方发生额"],
    ["2024-01-03", "2024", "1", "记", "1", "报销差旅费", "1001", 0, 30],
    ["2024-01-05", "2024", "1", "记", "2", "收到货款", "1002", 500, 0],
]
# The two tables an export needs: cleaning command, its end and error events, rows.
TABLES = [("cleaning_balance", "cleaned_balance", "balance_error", BALANCE),
          ("cleaning_chronological", "cleaned_chronological", "chronological_error", VOUCHERS)]
CLEARING = {"year": 2024, "account_num": "", "account_name": "", "before_num": 1, "after_num": 0,
            "column_name": "", "keywords": ""}

# Listens for the given events, then calls the command; answers the first event that arrives.
CALL_UNTIL = """
const [command, call, events, done] = arguments;
const bridge = window.__BRIDGE__;
let stops = [];
let over = false;
const finish = (value) => { if (over) return; over = true; stops.forEach((stop) => stop()); done(value); };
Promise.all(events.map((name) => bridge.listen(name, (e) => finish({ event: name, payload: e.payload }))))
  .then((s) => { stops = s; if (over) s.forEach((stop) => stop()); else return bridge.invoke(command, call); })
  .catch((e) => finish({ event: 'rejected', payload: String(e) }));
"""

FETCH = """
const [path, init, done] = arguments;
fetch(path, init).then((r) => done(r.status), (e) => done(String(e)));
"""


def box_texts(driver):
    """The texts of the message boxes on screen, read at one moment (a closing box may go at any time)."""
    return driver.execute_script(
        "return [...document.querySelectorAll('.el-message-box__message')]"
        ".filter((e) => e.checkVisibility()).map((e) => e.textContent.trim())")


def file_list(driver):
    """What the file list shows: each row's path and chosen type."""
    return [(row.find_elements("css selector", mp.FILE_LIST_CELL)[1].get_property("textContent").strip(),
             wd.selected_text(row.find_elements("css selector", mp.FILE_LIST_CELL)[3].find_element("css selector", ".el-select")))
            for row in mp.file_list_rows(driver)]


FILE_LIST_SHOWN = ("return location.hash === '#/option' && "
                   "document.querySelectorAll(arguments[1]).length === arguments[0]")


class ReloadTest(unittest.TestCase):
    def setUp(self):
        self.workspace = mp.Workspace("reload-e2e-")
        self.folder = self.workspace.folder
        self.books = os.path.join(self.folder, "账套")
        os.makedirs(self.books)
        for name, rows, *_ in BOOKS.values():
            write_book(os.path.join(self.books, name), rows)
        self.target = os.path.join(self.folder, "导入.xlsx")
        self.process, self.port = wd.launch(PROGRAM, f"--preset-folder={self.books}", f"--preset-save={self.target}")
        self.driver = None

    def tearDown(self):
        if self.driver:
            wd.stop(self.driver)
        self.process.terminate()
        self.process.wait(10)
        self.workspace.close()

    def to_file_list(self, cleaned):
        """By clicks: the layout and folder chosen, both types set, the sheets of `cleaned` mapped
        and cleaned; answers what the file list shows then."""
        d = self.look()
        mp.go_to_file_list(d, LAYOUT, self.books, len(BOOKS))
        for sheet_type, (name, *_) in BOOKS.items():
            mp.set_list_type(d, name, sheet_type)
        for sheet_type in cleaned:
            name, _, titles, fields, drop = BOOKS[sheet_type]
            mp.open_from_list(d, name, sheet_type)
            mp.map_and_clean(d, titles, fields, drop)
            self.assertTrue(wait_for(lambda: mp.store_value(d, "readyed") == [], 60), mp.toasts(d))
        listed = file_list(d)
        self.assertEqual([t for _, t in listed], list(BOOKS))
        return listed

    def assert_exported(self, tables):
        """Both output workbooks hold each of `tables` ({type: (rows, sums) expected}) whole."""
        for suffix in (".xlsx", ".xlsm"):
            for sheet_type, expected in tables.items():
                with self.subTest(output=suffix, sheet_type=sheet_type):
                    got_count, got_sums = read_output(self.target[:-5] + suffix, sheet_type, LAYOUT)
                    count, sums = expected
                    self.assertEqual(got_count, count)
                    self.assertEqual(got_sums, {k: sums[k] for k in got_sums})

    def look(self, ready=wd.PAGE_READY, *arguments):
        """A fresh session on the window, the last one (lost with its web process) let go."""
        if self.driver:
            wd.stop(self.driver)
        self.driver = None
        self.driver = wd.attach(self.port, ready, *arguments)
        return self.driver

    def crash(self):
        """Kills the web processes of the window, as a crash in them would end them."""
        pids = wd.web_processes(self.process.pid)
        self.assertTrue(pids, "the window has no web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: all(wd.has_ended(pid) for pid in pids), 10))

    def test_start_page_comes_back_with_its_notice_and_the_cleaned_table_kept(self):
        d = self.look()
        self.assertEqual(box_texts(d), [])
        key = d.execute_script("return BRIDGE_KEY")
        for command, ended, failed, rows in TABLES:
            columns = [{"background": "", "dataKey": i, "title": t, "label": t, "width": 80, "padding": 0,
                        "repeat": False} for i, t in enumerate(rows[0])]
            call = {"data": rows, "columns": columns, "clearing": CLEARING, "selectType": "余额分借贷两列",
                    "filePath": os.path.join(self.folder, f"{command}.xlsx")}
            outcome = d.execute_async_script(CALL_UNTIL, command, call, [ended, failed])
            self.assertEqual(outcome["event"], ended, outcome)

        self.crash()
        d = self.look()
        self.assertIsNone(self.process.poll(), "the program ended with its web process")
        self.assertEqual(d.find_element("tag name", "h1").text, TITLE)
        self.assertEqual(d.current_url.split("#", 1)[1], "/")
        self.assertEqual(wait_for(lambda: box_texts(d), 10), [RELOADED])
        wd.button(d, "知道了").click()
        self.assertTrue(wait_for(lambda: not box_texts(d), 10))

        # The same key still opens the bridge, and nothing opens it without.
        self.assertEqual(d.execute_script("return BRIDGE_KEY"), key)
        self.assertEqual(d.execute_async_script(FETCH, "/__bridge/invoke/clear_data", {"method": "POST", "body": "{}"}),
                         403)
        # The tables cleaned before the crash are what the export writes.
        target = os.path.join(self.folder, "导入.xlsx")
        saved = d.execute_async_script(CALL_UNTIL, "save_excel_file", {"selectType": "余额分借贷两列", "filePath": target},
                                       ["change_finish", "warring_finish", "write_error"])
        self.assertIn(saved["event"], ("change_finish", "warring_finish"), saved)
        book = openpyxl.load_workbook(target)
        for title, column, codes in [("科目余额表-1", 2, ["1001", "1002"]), ("凭证表-1", 9, ["1001", "1002"])]:
            with self.subTest(sheet=title):
                self.assertEqual([book[title].cell(row, column).value for row in (5, 6, 7)], codes + [None])

    def test_the_file_list_comes_back_as_it_was_and_exports_the_tables_cleaned_before(self):
        listed = self.to_file_list(cleaned=list(BOOKS))
        self.crash()
        d = self.look(FILE_LIST_SHOWN, len(BOOKS), mp.FILE_LIST_ROWS)
        self.assertEqual(wait_for(lambda: box_texts(d), 10),
                         [KEPT + "已清洗的表：科目余额表、序时账（序时.xlsx），无需重新设置对应关系。"])
        mp.answer_box(d, "知道了")
        self.assertEqual(file_list(d), listed)
        mp.generate(d)
        self.assert_exported(BOTH_TABLES)

    def test_a_cleaning_whose_end_the_page_missed_leaves_the_export_usable_and_in_it(self):
        self.to_file_list(cleaned=["科目余额表"])
        d = self.driver
        name, _, titles, fields, drop = BOOKS["序时账"]
        mp.open_from_list(d, name, "序时账")
        mp.map_and_clean(d, titles, fields, drop)
        # Dies as soon as the file list is back with the busy marker: the end comes to no page.
        self.crash()
        d = self.look(FILE_LIST_SHOWN, len(BOOKS), mp.FILE_LIST_ROWS)
        self.assertEqual(wait_for(lambda: box_texts(d), 10),
                         [KEPT + "已清洗的表：科目余额表、序时账（序时.xlsx），无需重新设置对应关系。"])
        mp.answer_box(d, "知道了")
        self.assertEqual(mp.store_value(d, "readyed"), [])
        mp.generate(d)
        self.assert_exported(BOTH_TABLES)

    def test_a_crash_in_this_window_leaves_another_copy_of_the_program_alone(self):
        other = wd.Bystander(PROGRAM)
        try:
            self.look()
            self.crash()
            d = self.look()
            self.assertEqual(wait_for(lambda: box_texts(d), 10), [RELOADED])
            self.assertTrue(other.untouched())
        finally:
            other.close()

    def test_a_web_process_that_keeps_dying_is_not_restarted_for_ever(self):
        self.look()
        for _ in range(3):
            self.crash()
            d = self.look()
            self.assertEqual(wait_for(lambda: box_texts(d), 10), [RELOADED])
        self.crash()
        d = self.look("return !!document.body && document.body.innerText.includes(arguments[0])", GIVEN_UP)
        self.assertEqual(d.find_element("tag name", "body").text, GIVEN_UP)
        self.assertFalse(d.execute_script("return !!document.getElementById('app')"))
        self.assertIsNone(self.process.poll(), "the program ended with its web process")


if __name__ == "__main__":
    wd.run_tests(globals())
