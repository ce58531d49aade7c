#!/usr/bin/python3
"""End-to-end tests of header detection, date completion and saved mappings in the real program,
by clicks on the pages' own elements: for each balance layout a folder of generated exports (title
lines above a header, a header over two columns, a journal without year and month columns, a
ledger without a posting date) goes from the scan to the import workbook with every mapping page
accepted as it opens; then a mapping saved with "保存为默认设置" comes back after a restart, from
the settings file, while a sheet with another first row is detected afresh.

usage: xvfb-run -a tests/e2e/detection_test.py PROGRAM
"""

import json
import os
import shutil
import sys
import tempfile
import unittest

import openpyxl
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import detection_workbooks as dw  # noqa: E402
import mapping_page as mp  # noqa: E402
import window_driver as wd  # noqa: E402
from mapping_books import expected_table, read_output  # noqa: E402

PROGRAM = None
# Field labels of the parameter card as the mapping pages show them.
BEFORE, AFTER, YEAR = "剔除前多少行", "剔除后多少行", "会计年度"
ORDER = ["科目余额表", "辅助科目余额表", "序时账", "辅助明细账"]
class ProgramRun(unittest.TestCase):
    """Each test starts its own programs; saved mappings go to a settings folder of the test."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="detection-e2e-")
        self.config_home = os.path.join(self.folder, "config")
        self.config = wd.ConfigHome(self.config_home)
        self.driver = None

    def tearDown(self):
        self.stop()
        self.config.restore()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, sources, save_path):
        self.driver = wd.start(PROGRAM, f"--preset-folder={sources}", f"--preset-save={save_path}")
        wd.record_notices(self.driver)
        return self.driver

    def stop(self):
        if self.driver:
            wd.stop(self.driver)
            self.driver = None

    def open_sheet(self, name, sheet_type):
        d = self.driver
        wd.forget_notices(d)
        mp.open_from_list(d, name, sheet_type)
        self.assertTrue(mp.wait_loaded(d), "the sheet did not arrive")

    def shown_fields(self, sheet_type):
        d = self.driver
        fields = {"before_num": int(mp.field_value(d, BEFORE)), "after_num": int(mp.field_value(d, AFTER))}
        if sheet_type in ("序时账", "辅助明细账"):
            fields["year"] = int(mp.field_value(d, YEAR))
        return fields

    def assert_grey_rows(self, before, after, rows):
        for index, grey, _ in mp.table_rows(self.driver):
            self.assertEqual(grey, index < before or index >= rows - after, index)

    def toasts(self):
        return [t["text"] for t in wd.notices(self.driver)["toasts"]]


class DetectedRoadTest(ProgramRun):
    """Scan, four mapping pages accepted as detected, cleaning and generation, per layout."""

    def road(self, layout):
        sources = os.path.join(self.folder, "账套")
        expected = dw.write_folder(sources, layout)
        save_path = os.path.join(self.folder, "导入.xlsx")
        d = self.start(sources, save_path)
        mp.go_to_file_list(d, layout, sources, len(ORDER))
        for sheet_type in ORDER:
            path, titles, clearing = expected[sheet_type]
            with self.subTest(sheet_type=sheet_type):
                self.open_sheet(os.path.basename(path), sheet_type)
                self.assertEqual(mp.titles(d), titles)
                self.assertEqual(self.shown_fields(sheet_type), clearing)
                rows = openpyxl.load_workbook(path).active.max_row
                self.assert_grey_rows(clearing["before_num"], clearing["after_num"], rows)
                self.assertEqual(mp.red_columns(d), [])
                mp.click_button(d, "确定")
                self.assertTrue(mp.wait_route(d, "/option"), self.toasts())
                # Neither the detection nor the submission had anything to report.
                self.assertEqual(self.toasts(), [])
        wd.forget_notices(d)
        mp.generate(d)
        # The ledger's lines found their vouchers: the derived months and dates agree.
        self.assertFalse([m for m in wd.notices(d)["masks"] if "未能在序时账中匹配" in m], wd.notices(d)["masks"])
        for suffix in (".xlsx", ".xlsm"):
            out = save_path[:-5] + suffix
            for sheet_type in ORDER:
                with self.subTest(output=suffix, sheet_type=sheet_type):
                    # Every data row and its amounts, nothing of the rows skipped around them.
                    _, titles, clearing = expected[sheet_type]
                    rows = dw.SHEETS[sheet_type][1](layout)[0]
                    count, sums = expected_table(rows, titles, clearing["before_num"], clearing["after_num"])
                    got_count, got_sums = read_output(out, sheet_type, layout)
                    self.assertEqual(got_count, count)
                    self.assertEqual(got_sums, {k: sums[k] for k in got_sums})


wd.add_road_tests(DetectedRoadTest, "road", dw.BALANCE_LAYOUTS)


class LargeSheetTest(ProgramRun):
    """Sheets longer than the rows the page gets with them: detection proposes what it proposes
    when it sees every row."""

    LAYOUT = "余额以正负反应借贷方向"

    def test_detection_sees_every_row(self):
        d = self.start(self.folder, os.path.join(self.folder, "导入.xlsx"))
        # The start page's version check has answered (its toast is not the pages').
        agree = mp.wait_for(lambda: d.find_element(By.CSS_SELECTOR, ".el-checkbox"))
        mp.wait_for(lambda: "is-disabled" not in agree.get_attribute("class"))
        for name, (sheet_type, build) in dw.LARGE_SHEETS.items():
            with self.subTest(name):
                rows, titles, clearing = build()
                path = os.path.join(self.folder, name + ".xlsx")
                dw.write(path, rows)
                d.execute_script("location.hash = '#/home'")
                mp.wait_route(d, "/home")
                wd.forget_notices(d)
                mp.open_directly(d, sheet_type, path, "Sheet1", self.LAYOUT)
                self.assertTrue(mp.wait_loaded(d), "the sheet did not arrive")
                self.assertEqual(mp.titles(d), titles)
                self.assertEqual(self.shown_fields(sheet_type), clearing)
                self.assertEqual(mp.red_columns(d), [])
                self.assertEqual(self.toasts(), [])


class SavedMappingTest(ProgramRun):
    LAYOUT = "余额分借贷两列"

    def test_saved_mapping_comes_back_after_a_restart_and_other_first_rows_are_detected(self):
        sources = os.path.join(self.folder, "账套")
        os.makedirs(sources)
        rows, detected, clearing = dw.balance_sheet(self.LAYOUT)
        saved_book = os.path.join(sources, "余额表.xlsx")
        dw.write(saved_book, rows)
        # The same table without its title lines: another first row.
        other_book = os.path.join(sources, "余额表二.xlsx")
        dw.write(other_book, rows[2:])
        save_path = os.path.join(self.folder, "导入.xlsx")

        d = self.start(sources, save_path)
        mp.go_to_file_list(d, self.LAYOUT, sources, 2)
        self.open_sheet("余额表.xlsx", "科目余额表")
        self.assertEqual(mp.titles(d), detected)
        # The user's own choices: the direction column dropped, one more row skipped at the end,
        # the rows of 6001 kept apart by keyword, the custom directions in use.
        mp.set_title(d, 2, "不适用")
        mp.type_into(d, AFTER, 2)
        mp.choose_field_option(d, "剔除某数据列", "科目编号")
        mp.type_into(d, "包含关键字的行", "6001")
        mp.set_direction(d, "6", "借")
        mp.click(d, mp.direction_checkbox(d))
        self.assertIn("is-checked", mp.direction_checkbox(d).get_attribute("class"))
        wd.forget_notices(d)
        mp.click_button(d, "保存为默认设置")
        self.assertEqual(mp.wait_for(lambda: self.toasts(), 5), ["保存配置成功！"])
        mine = list(detected)
        mine[2] = "不适用"

        folder = wd.shell(d, "path.app_data_dir")["value"]
        self.assertEqual(os.path.dirname(folder), self.config_home)
        settings = os.path.join(folder, "configs.json")
        signature = "|".join(str(c) if c is not None else "" for c in rows[0] + [None] * (len(rows[2]) - len(rows[0])))
        def read():
            with open(settings, encoding="utf-8") as f:
                return json.load(f)
        stored = mp.wait_for(lambda: read() if os.path.exists(settings) else None, 10)
        entry = stored[f"科目余额表|{signature}"]
        self.assertEqual([c["title"] for c in entry["columns"]], mine)
        self.assertEqual(entry["clearing"]["after_num"], 2)
        self.assertEqual(entry["checkbox"], True)
        self.assertEqual(entry["borrowing"][5], {"first_num": "6", "borrowing": "借"})

        self.stop()
        d = self.start(sources, save_path)
        mp.go_to_file_list(d, self.LAYOUT, sources, 2)
        self.open_sheet("余额表.xlsx", "科目余额表")
        self.assertEqual(mp.titles(d), mine)
        self.assertEqual(self.shown_fields("科目余额表"), {"before_num": clearing["before_num"], "after_num": 2})
        self.assertEqual(mp.field_value(d, "包含关键字的行"), "6001")
        self.assertIn("is-checked", mp.direction_checkbox(d).get_attribute("class"))
        self.assertEqual(self.toasts(), [])
        self.leave()

        self.open_sheet("余额表二.xlsx", "科目余额表")
        self.assertEqual(mp.titles(d), detected)
        self.assertEqual(self.shown_fields("科目余额表"), {"before_num": 2, "after_num": 1})
        self.assertNotIn("is-checked", mp.direction_checkbox(d).get_attribute("class"))

    def test_a_save_that_cannot_be_written_says_so_and_the_next_one_lands(self):
        sources = os.path.join(self.folder, "账套")
        os.makedirs(sources)
        rows, detected, _ = dw.balance_sheet(self.LAYOUT)
        dw.write(os.path.join(sources, "余额表.xlsx"), rows)
        d = self.start(sources, os.path.join(self.folder, "导入.xlsx"))
        settings = os.path.join(wd.shell(d, "path.app_data_dir")["value"], "configs.json")
        os.makedirs(settings)  # a folder where the file belongs
        mp.go_to_file_list(d, self.LAYOUT, sources, 1)
        self.open_sheet("余额表.xlsx", "科目余额表")

        wd.forget_notices(d)
        mp.click_button(d, "保存为默认设置")
        self.assertEqual(mp.wait_for(lambda: self.toasts(), 5), ["保存配置失败：同名的文件夹已存在"])
        mp.close_toasts(d)
        self.assertEqual(self.toasts(), ["保存配置失败：同名的文件夹已存在"], "no success after the failure")

        os.rmdir(settings)
        wd.forget_notices(d)
        mp.click_button(d, "保存为默认设置")
        self.assertEqual(mp.wait_for(lambda: self.toasts(), 5), ["保存配置成功！"])
        with open(settings, encoding="utf-8") as f:
            self.assertEqual(len(json.load(f)), 1)

    def leave(self):
        d = self.driver
        mp.click_button(d, "取消")
        mp.answer_box(d, "OK")
        self.assertTrue(mp.wait_route(d, "/option"))


if __name__ == "__main__":
    wd.run_tests(globals())
