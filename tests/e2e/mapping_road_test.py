#!/usr/bin/python3
"""End-to-end test of the whole road in the real program, as a user goes it: for each balance
layout a folder with a workbook of each kind; layout and folder chosen, types set in the file
list, every column mapped by hand in the header selects and the fields, each sheet cleaned, the
import workbook generated; both output files read back (rows in = rows out per table, amount sums
equal).

usage: xvfb-run -a tests/e2e/mapping_road_test.py PROGRAM
SCREENS=FOLDER keeps a screenshot of each mapping page there (balance pages in each layout).
"""

import os
import sys
import unittest


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mapping_page as mp  # noqa: E402
import window_driver as wd  # noqa: E402
from mapping_books import (LAYOUTS, auxiliary_sheet, balance_sheet, detail_sheet, expected_table,  # noqa: E402
                           journal_sheet, read_output, write_book)

PROGRAM = None


class RoadTest(unittest.TestCase):
    """Folder to import workbook, once per balance layout: four sheets mapped by hand. Each road
    runs in a program of its own, whose dialogs answer that road's folder and output file."""

    def setUp(self):
        self.workspace = mp.Workspace("mapping-road-")
        self.folder = self.workspace.folder
        self.driver = None

    def tearDown(self):
        if self.driver:
            wd.stop(self.driver)
        self.workspace.close()

    def screenshot(self, name):
        mp.screenshot(self.driver, name)

    def make_folder(self, layout):
        folder = os.path.join(self.folder, "账套")
        os.makedirs(folder)
        balance_rows, balance_titles, balance_fields, custom = balance_sheet(layout)
        aux_rows, aux_titles, aux_fields = auxiliary_sheet(layout)
        journal_rows, journal_titles, journal_fields, drop = journal_sheet()
        detail_rows, detail_titles, detail_fields = detail_sheet()
        sheets = {
            "科目余额表": ("余额.xlsx", balance_rows, balance_titles, balance_fields, {"custom": custom}),
            "序时账": ("序时.xlsx", journal_rows, journal_titles, journal_fields, {"drop": drop}),
            "辅助科目余额表": ("辅助余额.xlsx", aux_rows, aux_titles, aux_fields, {}),
            "辅助明细账": ("辅助明细.xlsx", detail_rows, detail_titles, detail_fields, {}),
        }
        for name, rows, *_ in sheets.values():
            write_book(os.path.join(folder, name), rows)
        return folder, sheets

    def map_by_hand(self, sheet_type, layout, rows, titles, fields, extra):
        d = self.driver
        self.assertTrue(mp.wait_loaded(d), "the sheet did not arrive")
        self.assertEqual(len(mp.header_selects(d)), len(rows[0]))
        self.screenshot(f"{mp.ROUTES[sheet_type][1:]}-{layout}")
        for column, title in enumerate(titles):
            mp.set_title(d, column, title)
        self.assertEqual(mp.titles(d), titles)
        for label, value in fields.items():
            mp.type_into(d, label, value)
        if extra.get("drop"):
            column, word = extra["drop"]
            mp.choose_field_option(d, "剔除某数据列", column)
            mp.type_into(d, "包含关键字的行", word)
        if extra.get("custom"):
            mp.set_direction(d, "4", "借")  # an edit the data does not need, kept as made
            mp.set_direction(d, "4", "贷")
            mp.click(d, mp.direction_checkbox(d))
        # The grey rows are the ones the cleaning skips.
        top = fields.get("剔除前多少行", 0)
        shown = mp.table_rows(d)
        self.assertTrue(shown)
        for index, grey, _ in shown:
            self.assertEqual(grey, index < top or index >= len(rows) - fields.get("剔除后多少行", 0), index)
        mp.click_button(d, "确定")
        self.assertTrue(mp.wait_route(d, "/option"), mp.toasts(d))

    def run_road(self, layout):
        folder, sheets = self.make_folder(layout)
        save_path = os.path.join(self.folder, "导入.xlsx")
        self.driver = wd.start(PROGRAM, f"--preset-folder={folder}", f"--preset-save={save_path}")
        mp.go_to_file_list(self.driver, layout, folder, 4)
        # Every type first: changing a file's type away from 科目余额表 later would drop the cleaned
        # balance table (the store keeps one, whichever file it came from).
        for sheet_type, (name, *_) in sheets.items():
            mp.set_list_type(self.driver, name, sheet_type)
        for sheet_type, (name, rows, titles, fields, extra) in sheets.items():
            with self.subTest(sheet_type=sheet_type):
                mp.open_from_list(self.driver, name, sheet_type)
                self.map_by_hand(sheet_type, layout, rows, titles, fields, extra)
                # The cleaning ends on the file list, which takes its busy marker away.
                self.assertTrue(mp.wait_for(lambda: mp.store_value(self.driver, "readyed") == [], 60),
                                (mp.store_value(self.driver, "readyed"), mp.toasts(self.driver)))
        mp.generate(self.driver)
        for suffix in (".xlsx", ".xlsm"):
            path = save_path[:-5] + suffix
            self.assertTrue(os.path.exists(path), path)
            for sheet_type, (name, rows, titles, fields, extra) in sheets.items():
                with self.subTest(output=suffix, sheet_type=sheet_type):
                    top, bottom = fields.get("剔除前多少行", 0), fields.get("剔除后多少行", 0)
                    count, sums = expected_table(rows, titles, top, bottom, extra.get("drop"))
                    got_count, got_sums = read_output(path, sheet_type, layout)
                    self.assertEqual(got_count, count)
                    self.assertEqual(got_sums, {k: sums[k] for k in got_sums})

wd.add_road_tests(RoadTest, "run_road", LAYOUTS)


if __name__ == "__main__":
    wd.run_tests(globals())
