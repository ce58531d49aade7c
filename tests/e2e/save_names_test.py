#!/usr/bin/python3
"""End-to-end tests of the names the save and folder dialogs answer, in the real program, by clicks
on the pages' own elements: a typed name keeps its periods, an export asks once before it replaces
either of its two files ("取消" leaves both as they were), and a folder whose name is not UTF-8 (a
GBK name unpacked from a zip made on Windows) is told to the user with the program alive and the
cleaned table kept. Each through the window's real GTK dialogs, typed into with synthetic keys on
the display, and through the program's preset answers, which take the way of a chosen path.

usage: xvfb-run -a tests/e2e/save_names_test.py PROGRAM
"""

import ctypes
import ctypes.util
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import detection_workbooks as dw  # noqa: E402
import mapping_page as mp  # noqa: E402
import window_driver as wd  # noqa: E402

PROGRAM = None
LAYOUT = "余额以正负反应借贷方向"
BOOKS = {"科目余额表": "余额表.xlsx", "序时账": "序时账.xlsx"}
GBK_NAME = b"\xd3\xe0\xb6\xee"  # "余额" in GBK
FOLDER_TEXT = "：文件夹名无法识别（不是有效的 Unicode 文本），请重命名后重试"


def finish_text(stem):
    return f"生成前端数据完成，文件储存在：{stem}.xlsx 与 {stem}.xlsm。确定关闭程序？"


def question_text(stem):
    return f"{stem}.xlsx 与 {stem}.xlsm 已存在，导出将替换这两个文件。是否替换？"


def lossy(path):
    """A path as the program shows a name that is not UTF-8: each ill-formed piece as U+FFFD."""
    return path.decode("utf-8", errors="replace")


def outputs(folder):
    """Each file of the folder: its checksum and its inode (a replaced file is a new one)."""
    found = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            found[name] = (hashlib.sha256(f.read()).hexdigest(), os.stat(path).st_ino)
    return found


def boxes(d):
    return [{k: b[k] for k in ("title", "text", "buttons")} for b in wd.notices(d)["boxes"]]


def mask_open(d):
    return d.execute_script("return !!document.querySelector('.el-loading-mask.is-fullscreen')")


class Display:
    """Synthetic keys on the X display (the XTEST extension), for the window's own GTK dialogs,
    which WebDriver does not reach. None where the display or the libraries are missing."""

    SHIFTED = {"_": "underscore", ":": "colon", "~": "asciitilde", "+": "plus", "(": "parenleft", ")": "parenright"}
    NAMED = {" ": "space", ".": "period", "/": "slash", "-": "minus", ",": "comma", "=": "equal"}

    @classmethod
    def open(cls):
        x11, xtst = ctypes.util.find_library("X11"), ctypes.util.find_library("Xtst")
        if not (x11 and xtst and os.environ.get("DISPLAY")):
            return None
        display = cls(ctypes.CDLL(x11), ctypes.CDLL(xtst))
        return display if display.handle else None

    def __init__(self, x11, xtst):
        self.x11, self.xtst = x11, xtst
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        # A request the server refuses (a window gone meanwhile) must not end the test's process.
        self._ignore = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, error: 0)
        x11.XSetErrorHandler(self._ignore)
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.handle = x11.XOpenDisplay(None)

    def close(self):
        self.x11.XCloseDisplay(self.handle)

    def focus(self, title, timeout=10):
        """Gives the keys to the top-level window of that title once it is shown (there is no
        window manager to do it): True once it has them."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
            found = re.search(r'^\s*(0x[0-9a-f]+) "' + re.escape(title) + '"', tree, re.M)
            if found and "IsViewable" in subprocess.run(["xwininfo", "-id", found.group(1)], capture_output=True,
                                                        text=True).stdout:
                self.x11.XSetInputFocus(self.handle, int(found.group(1), 16), 2, 0)  # RevertToParent, CurrentTime
                self.x11.XSync(self.handle, 0)
                time.sleep(0.3)
                return True
            time.sleep(0.1)
        return False

    def _code(self, name):
        return self.x11.XKeysymToKeycode(self.handle, self.x11.XStringToKeysym(name.encode()))

    def press(self, *names):
        """One chord: the keys down in order, then up in reverse."""
        codes = [self._code(n) for n in names]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.handle, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.handle, code, 0, 0)
        self.x11.XFlush(self.handle)
        time.sleep(0.03)

    def type(self, text):
        for char in text:
            if ord(char) > 0x7e:  # GTK's own entry of a character by its code point
                self.press("Control_L", "Shift_L", "u")
                self.type(f"{ord(char):x}")
                self.press("space")
            elif char in self.SHIFTED:
                self.press("Shift_L", self.SHIFTED[char])
            elif char.isupper():
                self.press("Shift_L", char)
            else:
                self.press(self.NAMED.get(char, char))


class SaveRun(unittest.TestCase):
    """A folder with a balance and a journal workbook; each test starts its own programs."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="save-names-e2e-")
        self.config = wd.ConfigHome(os.path.join(self.folder, "config"))
        self.sources = os.path.join(self.folder, "账套")
        self.out = os.path.join(self.folder, "导出")
        os.makedirs(self.sources)
        os.makedirs(self.out)
        dw.write(os.path.join(self.sources, BOOKS["科目余额表"]), dw.balance_sheet(LAYOUT)[0])
        dw.write(os.path.join(self.sources, BOOKS["序时账"]), dw.journal_sheet()[0])
        self.driver = None
        self.process = None

    def tearDown(self):
        self.stop()
        self.config.restore()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, *arguments):
        """The program under the driver; arguments that are not UTF-8 need launch()."""
        if any(isinstance(a, bytes) for a in arguments):
            self.process, port = wd.launch(PROGRAM, *arguments)
            self.driver = wd.attach(port)
        else:
            self.driver = wd.start(PROGRAM, *arguments)
        wd.record_notices(self.driver)
        return self.driver

    def stop(self):
        if self.driver:
            wd.stop(self.driver)
            self.driver = None
        if self.process:
            self.process.kill()
            self.process.wait()
            self.process = None

    def home_folder_field(self):
        """From the start page to the Home page; its folder field."""
        d = self.driver
        mp.to_home(d)
        return d.find_element(By.CSS_SELECTOR, "input[placeholder='输入或选择文件夹']")

    def clean(self):
        """From the start page to the file list with both workbooks cleaned as detected."""
        d = self.driver
        mp.go_to_file_list(d, LAYOUT, self.sources, len(BOOKS))
        for sheet_type, name in BOOKS.items():
            mp.open_from_list(d, name, sheet_type)
            self.assertTrue(mp.wait_loaded(d), "the sheet did not arrive")
            mp.click_button(d, "确定")
            self.assertTrue(mp.wait_route(d, "/option"))
        button = mp.button(d, "生成前端数据")
        self.assertTrue(mp.wait_for(lambda: button.is_enabled() and "is-loading" not in button.get_attribute("class"), 60))

    def generate(self):
        """"生成前端数据" clicked; the first box it brings."""
        d = self.driver
        wd.forget_notices(d)
        mp.click_button(d, "生成前端数据")
        shown = mp.wait_for(lambda: boxes(d), 120)
        if not shown:  # what the page showed instead
            mp.screenshot(d, "save-names-no-box")
            print(wd.notices(d), file=sys.stderr)
        return shown

    def assert_nothing_follows(self, shown):
        time.sleep(2)
        self.assertEqual(boxes(self.driver), shown)
        self.assertEqual(wd.notices(self.driver)["toasts"], [])


class PresetSaveTest(SaveRun):
    def test_typed_names_keep_their_periods_and_a_second_export_asks_once_about_both(self):
        d = self.start(f"--preset-folder={self.sources}", f"--preset-save={os.path.join(self.out, '客户 2024.01')}")
        self.clean()
        self.assertEqual(self.generate(), [{"title": "文件转换完成", "text": finish_text("客户 2024.01"),
                                            "buttons": ["取消", "确定"]}])
        mp.answer_box(d, "取消")
        first = outputs(self.out)
        self.assertEqual(list(first), ["客户 2024.01.xlsm", "客户 2024.01.xlsx"])

        # Asked once, naming both; "取消" leaves both files as they were and the page as it was.
        question = [{"title": "文件已存在", "text": question_text("客户 2024.01"), "buttons": ["取消", "替换"]}]
        self.assertEqual(self.generate(), question)
        mp.answer_box(d, "取消")
        self.assert_nothing_follows(question)
        self.assertFalse(mask_open(d))
        self.assertTrue(mp.wait_route(d, "/option", 1))
        self.assertEqual(outputs(self.out), first)

        # "替换" replaces both, and the stores still had the table.
        self.assertEqual(self.generate(), question)
        mp.answer_box(d, "替换")
        self.assertTrue(mp.wait_for(lambda: len(boxes(d)) == 2, 120), boxes(d))
        self.assertEqual(boxes(d)[1], {"title": "文件转换完成", "text": finish_text("客户 2024.01"), "buttons": ["取消", "确定"]})
        mp.answer_box(d, "取消")
        replaced = outputs(self.out)
        self.assertEqual(list(replaced), list(first))
        for name in first:
            self.assertNotEqual(replaced[name][1], first[name][1], f"{name} was not replaced")

        # Another month beside it: nothing asked, four files.
        self.stop()
        d = self.start(f"--preset-folder={self.sources}", f"--preset-save={os.path.join(self.out, '客户 2024.02')}")
        self.clean()
        self.assertEqual(self.generate(), [{"title": "文件转换完成", "text": finish_text("客户 2024.02"),
                                            "buttons": ["取消", "确定"]}])
        now = outputs(self.out)
        self.assertEqual(list(now), ["客户 2024.01.xlsm", "客户 2024.01.xlsx", "客户 2024.02.xlsm", "客户 2024.02.xlsx"])
        self.assertEqual({k: now[k] for k in replaced}, replaced)


class RealDialogTest(SaveRun):
    """The window's own GTK dialogs, typed into as a user does (keys on the display)."""

    def setUp(self):
        super().setUp()
        self.display = Display.open()
        if not self.display:
            self.skipTest("no X display with synthetic keys")
        self.addCleanup(self.display.close)
        # Alone in its folder, the first row there.
        self.parent = os.path.join(self.folder, "gbk")
        self.gbk = os.path.join(os.fsencode(self.parent), GBK_NAME)
        os.makedirs(self.gbk)

    def in_dialog(self, title, *keys):
        """Once the dialog `title` is shown: each key, a chord as a tuple, a text typed as it is."""
        self.assertTrue(self.display.focus(title), f"no dialog {title}")
        time.sleep(1)  # its folder listed
        for key in keys:
            if isinstance(key, tuple):
                self.display.press(*key)
            else:
                self.display.type(key)
            time.sleep(0.3)

    def save_as(self, path):
        """"生成前端数据", the name typed in the save dialog and Enter; the first box that follows."""
        d = self.driver
        wd.forget_notices(d)
        mp.click_button(d, "生成前端数据")
        # Delete: what the name field completed on its own, if anything.
        self.in_dialog("保存文件", ("Control_L", "a"), path, ("Delete",), ("Return",))
        return mp.wait_for(lambda: boxes(d), 120)

    def test_names_typed_in_the_save_dialog_keep_their_periods_and_a_second_export_asks(self):
        out = os.path.join(self.folder, "out")
        os.makedirs(out)
        d = self.start(f"--preset-folder={self.sources}")
        self.clean()
        for stem in ("客户 2024.01", "客户 2024.02"):
            with self.subTest(stem=stem):
                self.assertEqual(self.save_as(os.path.join(out, stem)),
                                 [{"title": "文件转换完成", "text": finish_text(stem), "buttons": ["取消", "确定"]}])
                mp.answer_box(d, "取消")
        before = outputs(out)
        self.assertEqual(list(before), ["客户 2024.01.xlsm", "客户 2024.01.xlsx", "客户 2024.02.xlsm", "客户 2024.02.xlsx"])
        # The program asks, not the dialog: once, about both files.
        question = [{"title": "文件已存在", "text": question_text("客户 2024.01"), "buttons": ["取消", "替换"]}]
        self.assertEqual(self.save_as(os.path.join(out, "客户 2024.01")), question)
        mp.answer_box(d, "取消")
        self.assert_nothing_follows(question)
        self.assertFalse(mask_open(d))
        self.assertEqual(outputs(out), before)

    def test_a_gbk_named_folder_chosen_in_the_folder_dialog_is_told(self):
        d = self.start()
        field = self.home_folder_field()
        field.send_keys(self.parent)
        wd.forget_notices(d)
        mp.click_button(d, "...")
        # The dialog opens in the folder of the field: the GBK folder is its one row, opened, chosen.
        self.in_dialog("选择文件夹", ("Down",), ("Return",), ("Control_L", "l"), ("Return",))
        shown = [{"title": "发生错误！", "text": lossy(self.gbk) + FOLDER_TEXT, "buttons": ["知道了"]}]
        self.assertEqual(mp.wait_for(lambda: boxes(d), 10), shown)
        mp.answer_box(d, "知道了")
        self.assert_nothing_follows(shown)
        self.assertEqual(field.get_property("value"), self.parent)

    def test_a_save_into_a_gbk_named_folder_in_the_save_dialog_is_told_and_the_table_kept(self):
        # The save dialog opens in the program's working folder.
        here = os.getcwd()
        os.chdir(self.gbk)
        try:
            d = self.start(f"--preset-folder={self.sources}")
        finally:
            os.chdir(here)
        self.clean()
        shown = [{"title": "发生错误！", "text": lossy(os.path.join(self.gbk, b"import")) + FOLDER_TEXT,
                  "buttons": ["知道了"]}]
        self.assertEqual(self.save_as("import"), shown)
        mp.answer_box(d, "知道了")
        self.assert_nothing_follows(shown)
        self.assertFalse(mask_open(d))
        self.assertTrue(mp.wait_route(d, "/option", 1))
        self.assertEqual(os.listdir(self.gbk), [])
        # The cleaned tables are still there: the next save, elsewhere, writes them.
        out = os.path.join(self.folder, "out")
        os.makedirs(out)
        self.assertEqual(self.save_as(os.path.join(out, "import")),
                         [{"title": "文件转换完成", "text": finish_text("import"), "buttons": ["取消", "确定"]}])
        self.assertEqual(sorted(os.listdir(out)), ["import.xlsm", "import.xlsx"])


class GbkFolderTest(SaveRun):
    def setUp(self):
        super().setUp()
        self.gbk = os.path.join(os.fsencode(self.folder), GBK_NAME)
        os.makedirs(self.gbk)

    def test_a_folder_chosen_with_a_gbk_name_is_told_and_the_program_goes_on(self):
        d = self.start(b"--preset-folder=" + self.gbk)
        field = self.home_folder_field()
        wd.forget_notices(d)
        mp.click_button(d, "...")
        shown = [{"title": "发生错误！", "text": lossy(self.gbk) + FOLDER_TEXT, "buttons": ["知道了"]}]
        self.assertEqual(mp.wait_for(lambda: boxes(d), 10), shown)
        mp.answer_box(d, "知道了")
        self.assert_nothing_follows(shown)
        self.assertEqual(field.get_property("value"), "")
        self.assertIsNone(self.process.poll(), "the program ended")
        # The folder typed instead: the program goes on to its file list.
        field.send_keys(self.sources)
        layout = mp.visible(d.find_elements(By.CSS_SELECTOR, ".el-form .el-select"))[0]
        mp.click(d, layout.find_element(By.CSS_SELECTOR, ".el-select__wrapper"))
        mp.pick(d, LAYOUT)
        mp.click_button(d, "确认")
        self.assertTrue(mp.wait_route(d, "/option"))
        self.assertTrue(mp.wait_for(lambda: len(mp.file_list_rows(d)) == len(BOOKS), 30))

    def test_a_save_into_a_gbk_named_folder_is_told_and_the_cleaned_table_is_kept(self):
        d = self.start(f"--preset-folder={self.sources}".encode(), b"--preset-save=" + os.path.join(self.gbk, "导入".encode()))
        self.clean()
        shown = [{"title": "发生错误！", "text": lossy(os.path.join(self.gbk, "导入".encode())) + FOLDER_TEXT,
                  "buttons": ["知道了"]}]
        self.assertEqual(self.generate(), shown)
        mp.answer_box(d, "知道了")
        self.assert_nothing_follows(shown)
        self.assertFalse(mask_open(d))
        self.assertTrue(mp.wait_route(d, "/option", 1))
        self.assertEqual(len(mp.file_list_rows(d)), len(BOOKS))
        self.assertIsNone(self.process.poll(), "the program ended")
        self.assertEqual(os.listdir(self.gbk), [])
        # The cleaned table is still there: an export elsewhere writes it.
        target = os.path.join(self.out, "导入.xlsx")
        self.assertEqual(wd.invoke(d, "save_excel_file", {"selectType": LAYOUT, "filePath": target}),
                         {"ok": True, "value": None})
        self.assertEqual(sorted(os.listdir(self.out)), ["导入.xlsm", "导入.xlsx"])


if __name__ == "__main__":
    wd.run_tests(globals())
