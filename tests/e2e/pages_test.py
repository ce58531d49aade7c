#!/usr/bin/python3
"""End-to-end tests of the Welcome, Home and file list pages in the real program, driven by
clicks and keys on the pages' own elements. The four tables are cleaned through the bridge,
standing in for the mapping pages.

usage: xvfb-run -a tests/e2e/pages_test.py PROGRAM
PAGES_SCREENS=FOLDER keeps the screenshots there (default: converter-screens in the temporary folder).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import openpyxl
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_driver as wd  # noqa: E402
from mapping_page import could_be, shows_file  # noqa: E402
from window_driver import button, choose_option, notices, selected_text, visible, wait_for  # noqa: E402

PROGRAM = None
LAYOUT = "余额分借贷两列"
SCREENS = os.environ.get("PAGES_SCREENS") or os.path.join(tempfile.gettempdir(), "converter-screens")

VOUCHERS = [
    ["2024-01-05", "2024", "1", "记", "2", "收到货款", "1002", 500, 0],
    ["2024-01-05", "2024", "1", "记", "2", "收到货款", "1122", 0, 500],
    ["2024-01-03", "2024", "1", "记", "1", "报销差旅费", "6602", 30, 0],
    ["2024-01-03", "2024", "1", "记", "1", "报销差旅费", "1001", 0, 30],
]
# One workbook of each kind: file name, recognised type, cleaning command, its end event, sheet.
SOURCES = [
    ("余额表.xlsx", "科目余额表", "cleaning_balance", "cleaned_balance",
     [["科目编号", "科目名称", "借贷方向", "期初余额借方数", "期初余额贷方数", "借方发生额", "贷方发生额",
       "期末余额借方数", "期末余额贷方数"],
      ["1001", "库存现金", "借", 100, 0, 0, 30, 70, 0],
      ["1002", "银行存款", "借", 1000, 0, 500, 0, 1500, 0],
      ["1122", "应收账款", "借", 800, 0, 0, 500, 300, 0],
      ["6602", "管理费用", "借", 0, 0, 30, 0, 30, 0]]),
    ("序时账.xlsx", "序时账", "cleaning_chronological", "cleaned_chronological",
     [["记账时间", "会计年", "会计月", "凭证种类", "凭证编号", "业务说明", "科目编号", "借方发生额", "贷方发生额"]]
     + VOUCHERS),
    ("辅助余额.xlsx", "辅助科目余额表", "cleaning_auxiliary", "cleaned_auxiliary",
     [["科目编号", "科目名称", "核算项目类型编号", "核算项目类型名称", "核算项目编号", "核算项目名称", "期初借方",
       "期初贷方", "借方发生额", "贷方发生额", "期末借方", "期末贷方"],
      ["1122", "应收账款", "01", "客户", "C001", "甲公司", 800, 0, 0, 500, 300, 0]]),
    ("辅助明细.xlsx", "辅助明细账", "cleaning_subsidiary", "cleaned_subsidiary",
     [["记账时间", "会计年", "会计月", "凭证种类", "凭证编号", "业务说明", "科目编号", "核算项目类型编号",
       "核算项目类型名称", "核算项目ID", "核算项目名称", "借方发生额", "贷方发生额"],
      ["2024-01-05", "2024", "1", "记", "2", "收到货款", "1122", "01", "客户", "C001", "甲公司", 0, 500]]),
]
CLEARING = {"year": 2024, "account_num": "", "account_name": "", "before_num": 1, "after_num": 0,
            "column_name": "", "keywords": ""}

PROGRESS = [
    "请稍后……正在生成数据前准备……",
    "请稍后…………正在检查所需数据的完整性…………",
    "请稍后…………正在生成“科目余额表-1”数据表…………",
    "请稍后…………“科目余额表-1”数据表生成完成…………",
    "请稍后…………正在准备序时账数据…………",
    "请稍后…………正在生成“凭证表”数据表…………",
    "请稍后…………正在生成“核算项目余额表”数据表…………",
    "请稍后…………正在准备辅助明细账所需数据…………",
    "请稍后…………正在生成“核算项目明细表”数据表…………",
    "数据写入完成，正在保存文件，请稍后…………",
    "文件创建完成…………",
]

# Cleans one table through the bridge and waits for its end event (the mapping pages' part).
CLEAN = """
const [command, call, ended, failed, done] = arguments;
const bridge = window.__BRIDGE__;
let stops = [];
let over = false;
const finish = (value) => { if (over) return; over = true; stops.forEach((stop) => stop()); done(value); };
Promise.all([ended, failed].map((name) => bridge.listen(name, (e) => finish({ event: name, payload: e.payload }))))
  .then((s) => { stops = s; if (over) s.forEach((stop) => stop()); else return bridge.invoke(command, call); })
  .catch((e) => finish({ event: 'rejected', payload: String(e) }));
"""
ERRORS = {"cleaned_balance": "balance_error", "cleaned_chronological": "chronological_error",
          "cleaned_auxiliary": "auxiliary_error", "cleaned_subsidiary": "subsidiary_error"}


def write_sources(folder):
    for name, _, _, _, rows in SOURCES:
        book = openpyxl.Workbook()
        book.active.title = "数据"
        for row in rows:
            book.active.append(row)
        book.save(os.path.join(folder, name))


def descriptors(titles):
    return [{"background": "", "dataKey": i, "title": t, "label": t, "width": 80, "padding": 0, "repeat": False}
            for i, t in enumerate(titles)]


def clean_all(driver, folder, test):
    for name, _, command, ended, rows in SOURCES:
        call = {"data": rows, "columns": descriptors(rows[0]), "clearing": CLEARING, "selectType": LAYOUT,
                "filePath": os.path.join(folder, name)}
        outcome = driver.execute_async_script(CLEAN, command, call, ended, ERRORS[ended])
        test.assertEqual(outcome["event"], ended, outcome)


def sheet_counts(path):
    """Rows written to each output sheet, counted down its code column from row 5."""
    codes = {"科目余额表-1": 2, "凭证表-1": 9, "核算项目余额表-1": 1, "核算项目明细表-1": 9}
    book = openpyxl.load_workbook(path, keep_vba=path.endswith(".xlsm"))
    counts = {}
    for title, column in codes.items():
        sheet, n = book[title], 0
        while sheet.cell(5 + n, column).value not in (None, ""):
            n += 1
        counts[title] = n
    return counts


def route(driver):
    return driver.current_url.split("#", 1)[1] if "#" in driver.current_url else "/"


def screenshot(driver, name):
    os.makedirs(SCREENS, exist_ok=True)
    time.sleep(0.5)  # let transitions settle
    driver.save_screenshot(os.path.join(SCREENS, name))


# The file list's rows and header cells, as its table draws them (only the rows in view).
FILE_LIST_ROWS = ("//div[contains(@class,'file-list')]//div[contains(@class,'el-table-v2__body')]"
                  "//div[contains(concat(' ', @class, ' '), ' el-table-v2__row ')]")
FILE_LIST_HEADERS = "//div[contains(@class,'file-list')]//div[contains(concat(' ', @class, ' '), ' el-table-v2__header-cell ')]"


def table_rows(driver):
    """The file list as shown: path, sheet name and the select's text of every row."""
    rows = []
    for tr in visible(driver, FILE_LIST_ROWS):
        cells = tr.find_elements("css selector", ".el-table-v2__row-cell")
        rows.append((cells[1].get_property("textContent").strip(), cells[2].get_property("textContent").strip(), selected_text(cells[3].find_element("css selector", ".el-select"))))
    return rows


def listed_paths(rows, paths):
    """Each row with its shown path replaced by the one of `paths` it reads as. The list cuts a path
    that does not fit its cell (how much depends on the machine's fonts), so that no two read the
    same; a shown text that could be no path or several stays as it is and fails the comparison."""
    def whole(shown):
        matches = [p for p in paths if could_be(shown, p)]
        return matches[0] if len(matches) == 1 else shown
    return sorted((whole(shown), *rest) for shown, *rest in rows)


def row_cells(driver, file_name):
    """The cells of the row that shows the workbook `file_name`."""
    for tr in visible(driver, FILE_LIST_ROWS):
        cells = tr.find_elements("css selector", ".el-table-v2__row-cell")
        if shows_file(cells[1].get_property("textContent").strip(), file_name):
            return cells
    raise AssertionError(f"no row for {file_name}")


def row_select(driver, file_name):
    return row_cells(driver, file_name)[3].find_element("css selector", ".el-select")


def clear_select(driver, select):
    """Hovers the select and clicks its clear icon, as a user does."""
    ActionChains(driver).move_to_element(select).perform()
    icon = wait_for(lambda: [e for e in select.find_elements("css selector", ".el-select__clear") if e.is_displayed()], 5)
    if not icon:
        raise AssertionError("the select offers no clear icon")
    icon[0].click()


def toast_texts(driver):
    return [t["text"] for t in notices(driver)["toasts"]]


def box_button(driver, text):
    return button(driver, text, "//div[contains(@class,'el-message-box')]//")


def mask_open(driver):
    return bool(visible(driver, "//div[contains(@class,'el-loading-mask') and contains(@class,'is-fullscreen')]"))


def welcome_to_file_list(test, driver, folder):
    """Agrees on the Welcome page, fills the Home page (folder through the dialog) and confirms."""
    wait_for(lambda: "is-disabled" not in driver.find_element("css selector", ".el-checkbox").get_attribute("class"))
    driver.find_element("xpath", "//label[contains(@class,'el-checkbox')][normalize-space(.)='同意声明']").click()
    button(driver, "确定").click()
    test.assertTrue(wait_for(lambda: route(driver) == "/home"))
    choose_option(driver, wait_for(lambda: visible(driver, "//div[contains(@class,'el-select')]"))[0], LAYOUT)
    button(driver, "...").click()
    field = driver.find_element("css selector", "input[placeholder='输入或选择文件夹']")
    test.assertTrue(wait_for(lambda: field.get_property("value") == folder))
    button(driver, "确认").click()
    test.assertTrue(wait_for(lambda: route(driver) == "/option"))
    test.assertTrue(wait_for(lambda: len(table_rows(driver)) == len(SOURCES)), table_rows(driver))


class WorkflowTest(unittest.TestCase):
    """One run of the program through the pages, step by step; a failed step skips the rest."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="pages-e2e-")
        cls.sources = os.path.join(cls.folder, "账套")
        cls.output = os.path.join(cls.folder, "输出")
        os.makedirs(cls.sources)
        os.makedirs(cls.output)
        write_sources(cls.sources)
        # One workbook that cannot be read: the scan lists the others and names it.
        with open(os.path.join(cls.sources, "损坏.xlsx"), "wb") as f:
            f.write(b"not a workbook")
        cls.config_home = os.path.join(cls.folder, "config")
        cls.config = wd.ConfigHome(cls.config_home)
        cls.driver = wd.start(PROGRAM, f"--preset-folder={cls.sources}",
                              f"--preset-save={os.path.join(cls.output, '导入.xlsx')}")
        wd.record_notices(cls.driver)
        cls.broken = False

    @classmethod
    def tearDownClass(cls):
        wd.stop(cls.driver)
        cls.config.restore()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        if type(self).broken:
            self.skipTest("an earlier step failed")

    def run(self, result=None):
        failures = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > failures:
            type(self).broken = True
        return outcome

    def test_1_welcome_page(self):
        d = self.driver
        self.assertEqual(route(d), "/")
        self.assertEqual(d.find_element("tag name", "h1").text, "Varnelo财务文件转换工具")
        for heading in ["简介", "功能", "声明"]:
            self.assertTrue(visible(d, f"//h4[normalize-space(.)='{heading}']"), heading)
        self.assertEqual([b.text for b in d.find_elements("css selector", ".el-card b")],
                         ["一、 无害原则", "二、 免责原则", "三、 无毒原则", "四、 隐私原则"])
        # This build has no update address: the check fails at once, with its notice and no link.
        checkbox = d.find_element("css selector", ".el-checkbox")
        self.assertTrue(wait_for(lambda: "is-disabled" not in checkbox.get_attribute("class")))
        self.assertTrue(wait_for(lambda: "版本检查失败，请检查网络后重启程序重试" in toast_texts(d)), notices(d))
        self.assertEqual(notices(d)["toasts"][0]["type"], "el-message--info")
        self.assertFalse(visible(d, "//button[contains(., '有新版本更新')]"))
        self.assertNotIn("正在检查更新...", d.find_element("css selector", ".inline-elements").text)
        ok = button(d, "确定")
        self.assertFalse(ok.is_enabled())
        checkbox.click()
        self.assertTrue(wait_for(lambda: ok.is_enabled()))
        checkbox.click()
        self.assertTrue(wait_for(lambda: not ok.is_enabled()))
        checkbox.click()
        screenshot(d, "welcome-800x650.png")
        ok.click()
        self.assertTrue(wait_for(lambda: route(d) == "/home"))

    def test_2_home_page(self):
        d = self.driver
        self.assertTrue(wait_for(lambda: visible(d, "//div[contains(@class,'el-divider__text')][normalize-space(.)='第一步：选择科目余额表样式（必选）']")))
        screenshot(d, "home-800x650.png")
        # Confirming the empty form shows both messages and stays.
        button(d, "确认").click()
        errors = wait_for(lambda: len(visible(d, "//div[contains(@class,'el-form-item__error')]")) == 2
                          and [e.text for e in visible(d, "//div[contains(@class,'el-form-item__error')]")])
        self.assertEqual(errors, ["请选择科目余额表样式", "请选择文件所在文件夹"])
        self.assertEqual(route(d), "/home")
        select = visible(d, "//div[contains(@class,'el-select')]")[0]
        choose_option(d, select, LAYOUT)
        self.assertEqual(selected_text(select), LAYOUT)
        # The folder through the dialog (the preset answer stands in for the user's choice).
        button(d, "...").click()
        field = d.find_element("css selector", "input[placeholder='输入或选择文件夹']")
        self.assertTrue(wait_for(lambda: field.get_property("value") == self.sources))
        button(d, "确认").click()
        self.assertTrue(wait_for(lambda: route(d) == "/option"))

    def test_3_file_list_shows_the_scan_with_recognised_types(self):
        d = self.driver
        expected = sorted((os.path.join(self.sources, name), "数据", kind) for name, kind, *_ in SOURCES)
        paths = [path for path, *_ in expected]
        self.assertTrue(wait_for(lambda: listed_paths(table_rows(d), paths) == expected), table_rows(d))
        headers = [h.get_property("textContent").strip() for h in visible(d, FILE_LIST_HEADERS)]
        self.assertEqual(headers, ["序号", "文件路径及名称", "Sheet名称", "*目标数据表类型", "*数据设置"])
        self.assertEqual(notices(d)["boxes"], [])
        warning = wait_for(lambda: [t for t in notices(d)["toasts"] if t["type"] == "el-message--warning"])
        self.assertEqual(len(warning), 1, notices(d))
        self.assertTrue(warning[0]["text"].startswith("损坏.xlsx：无法读取（"), warning)
        screenshot(d, "file-list-800x650.png")

    def test_4_incomplete_set_is_refused_before_the_save_dialog(self):
        d = self.driver
        wd.forget_notices(d)
        clear_select(d, row_select(d, "辅助明细.xlsx"))
        self.assertTrue(wait_for(lambda: selected_text(row_select(d, "辅助明细.xlsx")) == ""))
        button(d, "生成前端数据").click()
        refusal = "辅助科目余额表、辅助明细账未检查到设置，必须同时存在或不存在，请先设置对应关系！"
        self.assertTrue(wait_for(lambda: refusal in toast_texts(d)), notices(d))
        # Clearing shows no toast of its own, and nothing was started.
        self.assertEqual(toast_texts(d), [refusal])
        time.sleep(0.5)
        self.assertFalse(mask_open(d))
        # A row without a type cannot be mapped.
        row_cells(d, "辅助明细.xlsx")[4].find_element("xpath", ".//button[normalize-space(.)='设置对应关系']").click()
        self.assertTrue(wait_for(lambda: "请选择<目标数据表类型>" in toast_texts(d)))
        self.assertEqual(route(d), "/option")
        # Choosing it again is a first choice: silent.
        wd.forget_notices(d)
        choose_option(d, row_select(d, "辅助明细.xlsx"), "辅助明细账")
        time.sleep(0.5)
        self.assertEqual(toast_texts(d), [])

    def test_5_type_change_clears_that_files_table(self):
        d = self.driver
        clean_all(d, self.sources, self)
        wd.forget_notices(d)
        # 序时账.xlsx as 辅助明细账: the path suggests another type, and the type changed.
        choose_option(d, row_select(d, "序时账.xlsx"), "辅助明细账")
        self.assertTrue(wait_for(lambda: len(toast_texts(d)) == 2), notices(d))
        self.assertEqual(notices(d)["toasts"], [
            {"type": "el-message--warning", "text": "请确定是否正确选择类型"},
            {"type": "el-message--info", "text": "类型改变，请重新设置对应关系"}])
        choose_option(d, row_select(d, "序时账.xlsx"), "序时账")
        self.assertTrue(wait_for(lambda: len(toast_texts(d)) == 3))
        # The set of types is complete again, but the journal's table has gone from the store:
        # the export says so, and its box leads back home.
        button(d, "生成前端数据").click()
        box = wait_for(lambda: notices(d)["boxes"])
        self.assertEqual(box, [{"title": "发生错误！", "icon": "el-message-box-icon--error", "buttons": ["返回"],
                                "text": "缺少序时账的数据，请根据文件选择目标数据表类型，设置完成对应关系并确定，等待数据处理完成后重试！"}])
        self.assertTrue(wait_for(lambda: not mask_open(d)))
        box_button(d, "返回").click()
        self.assertTrue(wait_for(lambda: route(d) == "/home"))
        self.assertEqual(os.listdir(self.output), [])

    def test_6_smallest_window(self):
        d = self.driver
        try:
            d.set_window_rect(width=600, height=490)
            wait_for(lambda: d.execute_script("return window.innerWidth") <= 600)
            screenshot(d, "home-600x490.png")
            # The form keeps what was confirmed.
            self.assertEqual(d.find_element("css selector", "input[placeholder='输入或选择文件夹']").get_property("value"),
                             self.sources)
            button(d, "确认").click()
            self.assertTrue(wait_for(lambda: route(d) == "/option"))
            self.assertTrue(wait_for(lambda: len(table_rows(d)) == len(SOURCES)))
            screenshot(d, "file-list-600x490.png")
            # Both buttons on one line inside the window, beside the (narrower) progress bar.
            width, buttons, bar = d.execute_script(
                "const box = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right]; };"
                "return [window.innerWidth, [...document.querySelectorAll('.el-footer button')].map(box),"
                " box(document.querySelector('.el-footer .el-progress'))]")
            self.assertEqual(len({top for _, top, _ in buttons}), 1, buttons)
            self.assertLessEqual(max(right for *_, right in buttons), width)
            self.assertLess(bar[2], min(left for left, *_ in buttons))
        finally:
            d.set_window_rect(width=800, height=650)
        button(d, "返回").click()
        self.assertTrue(wait_for(lambda: route(d) == "/home"))

    def test_7_generation_shows_progress_and_finishes(self):
        d = self.driver
        button(d, "确认").click()
        self.assertTrue(wait_for(lambda: route(d) == "/option"))
        # The rescan emptied the stores but kept the chosen types.
        self.assertTrue(wait_for(lambda: sorted(r[2] for r in table_rows(d)) == sorted(k for _, k, *_ in SOURCES)))
        clean_all(d, self.sources, self)
        wd.forget_notices(d)
        button(d, "生成前端数据").click()
        box = wait_for(lambda: notices(d)["boxes"], 60)
        self.assertEqual(notices(d)["masks"], PROGRESS)
        self.assertEqual(box, [{"title": "文件转换完成", "icon": "el-message-box-icon--success", "buttons": ["取消", "确定"],
                                "text": "生成前端数据完成，文件储存在：导入.xlsx 与 导入.xlsm。确定关闭程序？"}])
        self.assertTrue(mask_open(d))
        screenshot(d, "file-list-finished-800x650.png")
        expected = {"科目余额表-1": 4, "凭证表-1": 4, "核算项目余额表-1": 1, "核算项目明细表-1": 1}
        for name in ["导入.xlsx", "导入.xlsm"]:
            with self.subTest(output=name):
                self.assertEqual(sheet_counts(os.path.join(self.output, name)), expected)
        # "取消" stays on the page with the mask gone; a second generation writes again.
        box_button(d, "取消").click()
        self.assertTrue(wait_for(lambda: not mask_open(d)))
        self.assertEqual(route(d), "/option")
        for name in ["导入.xlsx", "导入.xlsm"]:
            os.remove(os.path.join(self.output, name))
        wd.forget_notices(d)
        button(d, "生成前端数据").click()
        self.assertTrue(wait_for(lambda: notices(d)["boxes"], 60))
        self.assertEqual(sorted(os.listdir(self.output)), ["导入.xlsm", "导入.xlsx"])
        program = wd.program_process(d)
        try:
            box_button(d, "确定").click()
        except WebDriverException:
            pass  # the window may be gone before the click is answered
        self.assertTrue(wait_for(lambda: wd.has_ended(program), 10))


class FailedSaveTest(unittest.TestCase):
    """A save into a folder that cannot be written shows the error box and nothing else."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="pages-e2e-ro-")
        cls.sources = os.path.join(cls.folder, "账套")
        cls.target = os.path.join(cls.folder, "只读")
        os.makedirs(cls.sources)
        os.makedirs(cls.target)
        write_sources(cls.sources)
        cls.mounted = False
        if os.geteuid() == 0:
            # File modes do not stop root: a read-only bind mount does.
            cls.mounted = subprocess.run(["mount", "--bind", "-o", "ro", cls.target, cls.target],
                                         capture_output=True).returncode == 0
        else:
            os.chmod(cls.target, 0o555)
        cls.driver = None
        if cls.mounted or os.geteuid() != 0:
            cls.driver = wd.start(PROGRAM, f"--preset-folder={cls.sources}",
                                  f"--preset-save={os.path.join(cls.target, '导入.xlsx')}")
            wd.record_notices(cls.driver)

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            wd.stop(cls.driver)
        if cls.mounted:
            subprocess.run(["umount", cls.target], check=False)
        else:
            os.chmod(cls.target, 0o755)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_failed_save_shows_the_error_box_and_nothing_else(self):
        if not self.driver:
            self.skipTest("no read-only folder can be made here")
        d = self.driver
        welcome_to_file_list(self, d, self.sources)
        clean_all(d, self.sources, self)
        wd.forget_notices(d)
        button(d, "生成前端数据").click()
        box = wait_for(lambda: notices(d)["boxes"], 60)
        self.assertEqual(len(box), 1, box)
        self.assertEqual((box[0]["title"], box[0]["buttons"], box[0]["icon"]),
                         ("发生错误！", ["返回"], "el-message-box-icon--error"))
        # The reason reads in Chinese: a read-only mount, or a folder without write permission.
        self.assertIn(box[0]["text"], ("保存 xlsx 失败：磁盘是只读的", "保存 xlsx 失败：没有访问权限"), box[0])
        self.assertTrue(wait_for(lambda: not mask_open(d)))
        time.sleep(2)  # nothing may follow the failure
        shown = notices(d)
        self.assertEqual(len(shown["boxes"]), 1, shown)
        self.assertEqual(shown["toasts"], [])
        self.assertNotIn("文件创建完成…………", shown["masks"])
        self.assertEqual(os.listdir(self.target), [])
        # Escape dismisses the box as "返回" does.
        ActionChains(d).send_keys(Keys.ESCAPE).perform()
        self.assertTrue(wait_for(lambda: route(d) == "/home"))


if __name__ == "__main__":
    wd.run_tests(globals())
