#!/usr/bin/python3
"""End-to-end tests of the column mapping pages in the real program, by clicks and keys on the
page's own elements: mappings refused by each kind of check with their messages and marks, the
field rules, reset, cancel and a read failure.

usage: xvfb-run -a tests/e2e/mapping_test.py PROGRAM
SCREENS=FOLDER keeps screenshots of the refused mappings there.
"""

import os
import sys
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mapping_page as mp  # noqa: E402
import window_driver as wd  # noqa: E402
from mapping_books import auxiliary_sheet, balance_sheet, journal_sheet, write_book  # noqa: E402

PROGRAM = None


class MappingWindow(unittest.TestCase):
    """One program per test class; the saved mappings of the run go to a folder of its own."""

    @classmethod
    def start(cls, *arguments):
        cls.workspace = mp.Workspace("mapping-e2e-")
        cls.folder = cls.workspace.folder
        cls.driver = wd.start(PROGRAM, *arguments)

    @classmethod
    def tearDownClass(cls):
        wd.stop(cls.driver)
        cls.workspace.close()

    def screenshot(self, name):
        mp.screenshot(self.driver, name)


class ChecksTest(MappingWindow):
    """Mappings refused by each kind of check, and the page's other controls. The page is opened
    with the store set as the file list sets it."""

    @classmethod
    def setUpClass(cls):
        cls.start()
        books = os.path.join(cls.folder, "books")
        os.makedirs(books)
        rows, _, _, _ = balance_sheet("余额分借贷两列")
        # Two header cells with the same text, and code 1001 twice in the kept range.
        cls.balance = os.path.join(books, "余额.xlsx")
        write_book(cls.balance, [rows[1] + ["备注"]] + [r + [""] for r in rows[2:-1]]
                   + [["1001", "库存现金", 1, 0, 0, 0, 1, 0, "", ""]])
        cls.journal = os.path.join(books, "序时.xlsx")
        write_book(cls.journal, journal_sheet()[0])
        cls.auxiliary = os.path.join(books, "辅助余额.xlsx")
        write_book(cls.auxiliary, auxiliary_sheet("余额分借贷两列")[0])

    def setUp(self):
        mp.close_toasts(self.driver)

    def open(self, sheet_type, path, layout="余额分借贷两列", loads=True):
        d = self.driver
        d.execute_script("location.hash = '#/'")
        mp.wait_route(d, "/")
        mp.open_directly(d, sheet_type, path, "数据", layout)
        if loads:
            self.assertTrue(mp.wait_loaded(d))

    def left_the_page(self):
        # Back to the file list, which sends a user without a scanned folder on to the Home page.
        return mp.wait_for(lambda: mp.route(self.driver) in ("#/option", "#/home"))

    def submit_refused(self, *messages):
        d = self.driver
        mp.close_toasts(d)
        markers = mp.store_value(d, "readyed")
        mp.click_button(d, "确定")
        self.assertEqual(mp.wait_for(lambda: mp.toasts(d) if len(mp.toasts(d)) >= len(messages) else None, 5), list(messages))
        # Nothing was sent: no busy marker added, still on the page, the mask gone.
        self.assertEqual(mp.store_value(d, "readyed"), markers)
        self.assertTrue(mp.wait_for(lambda: not mp.visible(d.find_elements(By.CSS_SELECTOR, "body > .el-loading-mask")), 3))
        self.assertIn(mp.route(d), ("#/balance", "#/voucher", "#/auxiliary", "#/subsidiary"))

    def test_balance_page_refuses_each_check_in_order_then_cleans(self):
        d = self.driver
        self.open("科目余额表", self.balance)
        for column, title in enumerate(["科目编号", "科目名称", "期初余额借方数", "期初余额贷方数", "借方发生额", "贷方发生额",
                                        "期末余额借方数", "期末余额贷方数"]):
            mp.set_title(d, column, title)
        self.assertEqual(mp.titles(d)[8:], ["备注", "备注"])

        self.submit_refused("存在除‘不适用’之外的多个相同表头, 请重新选择")
        self.assertEqual(mp.red_columns(d), [8, 9])
        self.screenshot("refused-repeated")
        # Changing one column clears only its own mark; the other stays red.
        mp.set_title(d, 9, "不适用")
        self.assertEqual(mp.red_columns(d), [8])

        self.submit_refused("表头存在非选择内容！")
        self.assertEqual(mp.red_columns(d), [8])

        mp.clear_title(d, 8)
        self.assertEqual(mp.red_columns(d), [8])
        self.submit_refused("请将表格表头选择完整，不能为空")

        mp.set_title(d, 8, "不适用")
        mp.set_title(d, 0, "不适用")
        self.assertEqual(mp.red_columns(d), [])
        self.submit_refused("表头必须包含：科目编号")

        # Picking a title that another column holds moves it there.
        mp.set_title(d, 8, "科目名称")
        self.assertEqual(mp.titles(d)[1], "不适用")
        mp.set_title(d, 1, "科目名称")
        mp.set_title(d, 0, "科目编号")
        self.assertEqual(mp.titles(d)[8], "不适用")

        # Repeated codes: the user chooses to handle them by hand.
        mp.close_toasts(d)
        markers = mp.store_value(d, "readyed")
        mp.click_button(d, "确定")
        self.assertEqual(mp.message_box_text(d), ("科目编号存在重复项",
                         "科目编号存在重复项,请问是否自动处理？确定: 自动处理仅保留第一个重复项, 取消: 手动处理"))
        mp.answer_box(d, "取消")
        self.assertEqual(mp.wait_for(lambda: mp.toasts(d)), ["您选择了手动处理，请先手动删除重复项，再重新开始"])
        self.assertEqual(mp.store_value(d, "readyed"), markers)

        # Left to the cleaning: then no direction and the checkbox unticked.
        mp.close_toasts(d)
        mp.click_button(d, "确定")
        mp.answer_box(d, "确定")
        self.assertEqual(mp.wait_for(lambda: mp.toasts(d)), ["科目余额表中无借贷方向，请自定义科目借贷方向，并勾选"])
        checkbox = mp.direction_checkbox(d)
        self.assertIn("background-change", checkbox.get_attribute("class"))
        self.screenshot("refused-direction")
        mp.click(d, checkbox)
        self.assertNotIn("background-change", checkbox.get_attribute("class"))
        self.assertEqual(mp.store_value(d, "readyed"), markers)

        mp.click_button(d, "确定")
        mp.answer_box(d, "确定")
        self.assertTrue(self.left_the_page())
        # One marker more, unless the cleaning has already ended and the file list removed it.
        self.assertIn(len(mp.store_value(d, "readyed")), (len(markers), len(markers) + 1))

    def test_journal_page_date_message_field_rules_reset_and_cancel(self):
        d = self.driver
        self.open("序时账", self.journal)
        titles = ["不适用", "会计年", "不适用", "凭证种类", "凭证编号", "业务说明", "科目编号", "科目名称", "借方发生额", "贷方发生额"]
        for column, title in enumerate(titles):
            mp.set_title(d, column, title)
        self.assertEqual(mp.titles(d), titles)
        self.submit_refused("表头必须包含‘记账时间’或‘会计月’")

        # 0 reads as no year here, though the date columns take it as one.
        for typed, message in [(999, "必须为年度数字"), ("", "会计年度不能为空"), (0, "会计年度不能为空"), (2023, "")]:
            with self.subTest(year=typed):
                mp.type_into(d, "会计年度", typed)
                mp.wait_for(lambda: mp.field_error(d, "会计年度") == message, 3)
                self.assertEqual(mp.field_error(d, "会计年度"), message)
        mp.choose_field_option(d, "剔除某数据列", "业务说明")
        mp.type_into(d, "包含关键字的行", "")
        self.assertEqual(mp.wait_for(lambda: mp.field_error(d, "包含关键字的行"), 3), "删除关键字不能为空")
        mp.type_into(d, "剔除前多少行", 3)
        self.assertEqual([grey for _, grey, _ in mp.table_rows(d)][:4], [True, True, True, False])

        mp.click_button(d, "恢复默认设置")
        self.assertEqual([mp.field_value(d, "会计年度"), mp.field_value(d, "剔除前多少行")], ["2022", "0"])
        self.assertFalse(any(grey for _, grey, _ in mp.table_rows(d)))

        mp.click_button(d, "取消")
        self.assertEqual(mp.message_box_text(d), ("", "数据未保存,你确定要关闭设置吗?"))
        mp.answer_box(d, "Cancel")
        self.assertEqual(mp.route(d), "#/voucher")
        self.assertEqual(mp.titles(d), titles)
        mp.click_button(d, "取消")
        markers = mp.store_value(d, "readyed")
        mp.answer_box(d, "OK")
        self.assertTrue(self.left_the_page())
        self.assertEqual(mp.store_value(d, "readyed"), markers)

    def test_header_tooltip_follows_the_pointer_and_gives_way_to_an_open_list(self):
        d = self.driver
        self.open("序时账", self.journal)
        tip = """return [...document.querySelectorAll('.el-popper.is-dark')].filter(
          (e) => e.offsetParent && getComputedStyle(e).display !== 'none' && getComputedStyle(e).opacity > 0.5)
          .map((e) => { const r = e.getBoundingClientRect(); return [e.textContent.trim(), r.left, r.right, r.top]; })"""
        text = "必选：唯一且必须选择，有则选：尽量选择；否在全部选不适用"
        selects = mp.header_selects(d)
        mp.close_toasts(d)  # the detection's toast lies over the header
        ActionChains(d).move_to_element(mp.button(d, "确定")).perform()  # from wherever the last test left it
        for column in (1, 3):
            with self.subTest(column=column):
                self.assertTrue(mp.wait_for(lambda: d.execute_script(mp.UNCOVERED, selects[column]), 3),
                                d.execute_script(mp.COVER, selects[column]))
                ActionChains(d).move_to_element(selects[column]).perform()
                shown = mp.wait_for(lambda: (t := d.execute_script(tip)) and len(t) == 1 and t, 3)
                self.assertTrue(shown, d.execute_script(tip))
                [(words, left, right, top)] = shown
                box = selects[column].rect
                self.assertEqual(words, text)
                # below its select, centred on it
                self.assertGreaterEqual(top, box["y"] + box["height"])
                self.assertLess(abs((left + right) / 2 - (box["x"] + box["width"] / 2)), 2)
        # An open list covers where the tooltip would be: it goes, and stays gone while the list is
        # open; so for the header's selects and the parameter field's.
        field = mp.field(d, "剔除某数据列").find_element(By.CSS_SELECTOR, ".el-select__wrapper")
        for name, wrapper, words in [("header", selects[3].find_element(By.CSS_SELECTOR, ".el-select__wrapper"), text),
                                     ("field", field, "请选择需要剔除的列名,只支持单列")]:
            with self.subTest(select=name):
                ActionChains(d).move_to_element(wrapper).perform()
                self.assertTrue(mp.wait_for(lambda: [t[0] for t in d.execute_script(tip)] == [words], 3), d.execute_script(tip))
                mp.click(d, wrapper)
                self.assertTrue(mp.wait_for(lambda: d.execute_script(mp.OPEN_DROPDOWNS) == 1, 3))
                self.assertTrue(mp.wait_for(lambda: d.execute_script(tip) == [], 3), d.execute_script(tip))
                ActionChains(d).move_by_offset(0, 2).perform()
                self.assertEqual(d.execute_script(tip), [])
                d.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
                self.assertTrue(mp.wait_for(lambda: d.execute_script(mp.OPEN_DROPDOWNS) == 0, 3))
        # The pointer off the header: the tooltip goes.
        ActionChains(d).move_to_element(mp.button(d, "确定")).perform()
        self.assertTrue(mp.wait_for(lambda: d.execute_script(tip) == [] and d.execute_script(mp.OPEN_DROPDOWNS) == 0, 3))

    def test_confirm_pressed_twice_by_keyboard_cleans_once(self):
        d = self.driver
        self.open("序时账", self.journal)
        _, titles, _, _ = journal_sheet()
        for column, title in enumerate(titles):
            mp.set_title(d, column, title)
        mp.type_into(d, "剔除前多少行", 1)
        mp.close_toasts(d)
        # The bridge is frozen; its calls are counted where they leave the page.
        d.execute_script("""
            const send = window.fetch.bind(window);
            window.cleanings = 0;
            window.fetch = (path, init) => {
              if (String(path).endsWith('/invoke/cleaning_chronological')) window.cleanings++;
              return send(path, init);
            };""")
        mp.button(d, "确定").send_keys(Keys.ENTER, Keys.ENTER, Keys.SPACE)
        self.assertTrue(self.left_the_page())
        time.sleep(1)
        self.assertEqual(d.execute_script("return window.cleanings"), 1)
        self.assertEqual(mp.toasts(d), [])

    def test_auxiliary_page_type_fields_are_required(self):
        d = self.driver
        self.open("辅助科目余额表", self.auxiliary)
        mp.type_into(d, "核算项目类型编号", "")
        mp.type_into(d, "核算项目类型名称", "")
        mp.wait_for(lambda: mp.field_error(d, "核算项目类型名称"), 3)
        self.assertEqual([mp.field_error(d, "核算项目类型编号"), mp.field_error(d, "核算项目类型名称")],
                         ["请输入项目类型编号", "请输入项目项目类型名称"])

    def test_rows_of_a_sheet_the_backend_lost_show_the_read_failure_box_once(self):
        d = self.driver
        path = os.path.join(self.folder, "长余额表.xlsx")
        write_book(path, [["科目编号", "科目名称", "期末余额"]] + [[str(100100 + i), "科目", 1.0] for i in range(6000)])
        self.open("科目余额表", path)
        # The sheet goes from the backend, as when another read takes its place.
        self.assertTrue(wd.invoke(d, "release_sheet", {"sheet": 0})["ok"])
        mp.close_toasts(d)
        turn = ("document.querySelector('.mapping-table .el-table-v2__body > div').dispatchEvent("
                "new WheelEvent('wheel', { deltaY: arguments[0], bubbles: true, cancelable: true }))")
        d.execute_script(turn, 1200 * 24)
        self.assertEqual(mp.message_box_text(d), ("警告", "表格数据已不在内存中，请返回文件列表重新打开该文件"))
        mp.answer_box(d, "OK")
        # Further rows that cannot come bring no second box.
        d.execute_script(turn, 2000 * 24)
        time.sleep(1)
        self.assertFalse(mp.visible(d.find_elements(By.CSS_SELECTOR, ".el-message-box")))
        self.assertEqual(mp.route(d), "#/balance")
        self.assertEqual(mp.toasts(d), [])

    def test_read_failure_shows_the_backend_text_and_the_page_stays_loading(self):
        d = self.driver
        missing = os.path.join(self.folder, "不存在.xlsx")
        self.open("科目余额表", missing, loads=False)
        title, text = mp.message_box_text(d)
        self.assertEqual(title, "警告")
        self.assertTrue(text.startswith(f"无法打开文件 {missing}："), text)
        mp.answer_box(d, "OK")
        self.assertFalse(mp.loaded(d))
        mp.click_button(d, "取消")
        mp.answer_box(d, "OK")
        self.assertTrue(self.left_the_page())


if __name__ == "__main__":
    wd.run_tests(globals())
