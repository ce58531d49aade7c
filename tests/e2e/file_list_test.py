#!/usr/bin/python3
"""End-to-end test of a long file list in the real window: the table draws the rows in view, a
wheel turn brings the last workbook's row, its type is chosen there by clicks, and it is still
shown after the row has been scrolled away and back.

usage: xvfb-run -a tests/e2e/file_list_test.py PROGRAM
"""

import os
import shutil
import sys
import unittest

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mapping_page as mp  # noqa: E402
import window_driver as wd  # noqa: E402
from mapping_books import balance_sheet, write_book  # noqa: E402

PROGRAM = None
LAYOUT = "余额分借贷两列"
COUNT = 300

# A wheel turn over the list, far enough to reach its end (or its start).
WHEEL = """
const body = document.querySelector('.file-list .el-table-v2__body > div');
body.dispatchEvent(new WheelEvent('wheel', { deltaY: arguments[0], bubbles: true, cancelable: true }));
"""


def book_name(i):
    return f"客户{i:03d}往来数据.xlsx"


class FileListTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workspace = mp.Workspace("file-list-e2e-")
        cls.folder = os.path.join(cls.workspace.folder, "books")
        os.makedirs(cls.folder)
        model = os.path.join(cls.workspace.folder, "model.xlsx")
        write_book(model, balance_sheet(LAYOUT)[0])
        for i in range(1, COUNT + 1):
            shutil.copyfile(model, os.path.join(cls.folder, book_name(i)))
        cls.driver = wd.start(PROGRAM, f"--preset-folder={cls.folder}")

    @classmethod
    def tearDownClass(cls):
        wd.stop(cls.driver)
        cls.workspace.close()

    def shown_rows(self):
        """The index and path cell texts of the rows in the table's view."""
        return self.driver.execute_script("""
          const body = document.querySelector('.file-list .el-table-v2__body').getBoundingClientRect();
          return [...document.querySelectorAll(arguments[0])].filter((r) => {
            const b = r.getBoundingClientRect();
            return b.top >= body.top && b.bottom <= body.bottom + 1;
          }).map((r) => [...r.querySelectorAll(arguments[1])].slice(0, 2).map((c) => c.textContent.trim()));
        """, mp.FILE_LIST_ROWS, mp.FILE_LIST_CELL)

    def wheel_to(self, delta, index):
        self.driver.execute_script(WHEEL, delta)
        self.assertTrue(mp.wait_for(lambda: any(r[0] == str(index) for r in self.shown_rows()), 10), self.shown_rows())

    def test_the_last_row_is_reached_and_keeps_its_type(self):
        d = self.driver
        mp.choose_folder(d, LAYOUT, self.folder)
        mp.click_button(d, "确认")
        self.assertTrue(mp.wait_route(d, "/option"))
        self.assertTrue(mp.wait_for(lambda: self.shown_rows(), 60))
        # The first rows of the list in view, in its order, and only a few of its rows drawn at all.
        listed = [os.path.basename(row["file_path"]) for row in mp.store_value(d, "fileTable")]
        self.assertEqual(sorted(listed), [book_name(i) for i in range(1, COUNT + 1)])
        shown = self.shown_rows()
        self.assertEqual([r[0] for r in shown], [str(i) for i in range(1, len(shown) + 1)])
        self.assertTrue(all(mp.shows_file(r[1], listed[i]) for i, r in enumerate(shown)), (shown, listed[:len(shown)]))
        self.assertLess(len(d.find_elements(By.CSS_SELECTOR, mp.FILE_LIST_ROWS)), 40)

        self.wheel_to(1e9, COUNT)
        last = listed[-1]
        mp.set_list_type(d, last, "序时账")
        self.assertEqual(mp.store_value(d, "fileTable")[-1]["sheet_type"], "序时账")
        self.wheel_to(-1e9, 1)
        self.wheel_to(1e9, COUNT)
        select = mp.file_list_cells(d, last)[3].find_element(By.CSS_SELECTOR, ".el-select")
        self.assertEqual(wd.selected_text(select), "序时账")
        # The one before it kept no type.
        before = mp.file_list_cells(d, listed[-2])[3].find_element(By.CSS_SELECTOR, ".el-select")
        self.assertEqual(wd.selected_text(before), "")


if __name__ == "__main__":
    wd.run_tests(globals())
