#!/usr/bin/python3
"""End-to-end test of the pages' layout in the real window at its opening size (800 x 650) and at
its smallest (600 x 490): what is shown is measured where the user sees it. The file list keeps as
much of each file name as fits and no two files read the same; on the four mapping pages the
sideways scroll bar stays off the rows and the "参数设置" divider, cell texts stay on one line, the
header selects' options keep their values clear of their labels, the parameter fields are
readable, and the table takes the height the window leaves.

usage: xvfb-run -a tests/e2e/layout_test.py PROGRAM
SCREENS=FOLDER keeps a screenshot of each page at each size there.
"""

import os
import sys
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mapping_page as mp  # noqa: E402
import window_driver as wd  # noqa: E402
from mapping_books import auxiliary_sheet, balance_sheet, detail_sheet, journal_sheet, write_book  # noqa: E402

PROGRAM = None
OPENING, SMALLEST = (800, 650), (600, 490)
# Folders as clients name them: at 800 px the path no longer fits its column.
FOLDER = ("审计资料", "客户账套 2020", "期末数据")
LONG_TEXT = "这是一段很长的摘要文字，比列宽更宽"
# Sheet type, workbook, rows (a long text first, and enough rows to scroll both ways).
SHEETS = [
    ("科目余额表", "某某有限公司2020年度科目余额表.xlsx", balance_sheet("余额分借贷两列")[0]),
    ("序时账", "某某有限公司2020年度序时账.xlsx", journal_sheet()[0]),
    ("辅助科目余额表", "某某有限公司2020年度辅助核算余额.xlsx", auxiliary_sheet("余额分借贷两列")[0]),
    ("辅助明细账", "某某有限公司2020年度辅助明细账.xlsx", detail_sheet()[0]),
]
ROWS = 60
# Clients' exports beside those above that read alike: two clients, two months, and a 核算项目余额表
# beside the 科目余额表 of the same client.
ALIKE = ["北京星辰科技有限公司_2020年5月_科目余额表_系统导出.xlsx", "上海星辰科技有限公司_2020年5月_科目余额表_系统导出.xlsx",
         "北京星辰科技有限公司_2020年6月_科目余额表_系统导出.xlsx", "某某有限公司2020年度核算项目余额表.xlsx"]
# Fields emptied or set so that the page's field rules show their messages under them: a column
# chosen in "剔除某数据列" wants a keyword.
MESSAGES = {
    "科目余额表": [],
    "序时账": [("会计年度", ""), ("剔除某数据列", "科目编号"), ("包含关键字的行", "")],
    "辅助科目余额表": [("核算项目类型编号", ""), ("核算项目类型名称", "")],
    "辅助明细账": [("会计年度", ""), ("核算项目类型编号", ""), ("核算项目类型名称", ""), ("剔除某数据列", "科目编号"),
               ("包含关键字的行", "")],
}
SHOWN_MESSAGES = {"科目余额表": 0, "序时账": 2, "辅助科目余额表": 2, "辅助明细账": 4}


def long_sheet(rows):
    """The rows after the sheet's own have their second column empty: scrolled down to them, the
    table must show that column blank."""
    body = [[LONG_TEXT] + list(r) for r in rows]
    filler = [LONG_TEXT, None] + list(rows[-1])[1:]
    return body + [list(filler) for _ in range(ROWS - len(body))]


# What the path cell shows, where its text lies against the cell's inner box, and the widths of
# the whole path, the file name alone and the text shown, in the cell's font.
PATH_CELL = """
const [cell, path, name] = arguments;
const range = document.createRange();
range.selectNodeContents(cell);
const glyphs = range.getBoundingClientRect(), box = cell.getBoundingClientRect(), style = getComputedStyle(cell);
const canvas = document.createElement('canvas').getContext('2d');
canvas.font = style.font;
const inner = [box.left + parseFloat(style.paddingLeft), box.right - parseFloat(style.paddingRight)];
return { left: glyphs.left, right: glyphs.right, inner, room: inner[1] - inner[0], text: cell.textContent,
         pathWidth: canvas.measureText(path).width, nameWidth: canvas.measureText(name).width,
         shownWidth: canvas.measureText(cell.textContent).width, char: canvas.measureText('账').width,
         cut: cell.scrollWidth > cell.clientWidth };
"""


TOOLTIPS = """
return [...document.querySelectorAll('.el-popper')].filter((e) => getComputedStyle(e).display !== 'none' && e.getClientRects().length)
  .map((e) => e.textContent.trim());
"""

RECT = "const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];"

# Scrolls the table to its last row as a mouse wheel does.
TO_LAST_ROW = """
const body = document.querySelector('.mapping-table .el-table-v2__body > div');
body.dispatchEvent(new WheelEvent('wheel', { deltaY: 100000, bubbles: true, cancelable: true }));
"""

SCROLL_PARTS = """
const rect = (e) => { if (!e) return null; const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
const bar = document.querySelector('.mapping-table .el-table-v2__main .el-vl__horizontal');
const thumb = bar && bar.querySelector('.el-scrollbar__thumb');
const rows = [...document.querySelectorAll('.mapping-table .el-table-v2__main .el-table-v2__row')];
const last = rows.find((r) => Number(r.getAttribute('rowkey')) === arguments[0] - 1);
const b = bar.getBoundingClientRect();
const hit = document.elementFromPoint(b.left + 20, b.top + b.height / 2);
return { bar: rect(bar), thumbShown: !!thumb && getComputedStyle(thumb).display !== 'none', lastRow: rect(last),
         divider: rect(document.querySelector('.footer-clear > .el-divider')),
         dividerText: rect(document.querySelector('.footer-clear > .el-divider .el-divider__text')),
         barOnTop: !!hit && bar.contains(hit) };
"""

# The cells of the first two columns in the rows wholly in view: their boxes and texts.
SHOWN_CELLS = """
const body = document.querySelector('.mapping-table .el-table-v2__body').getBoundingClientRect();
return [...document.querySelectorAll('.mapping-table .el-table-v2__main .el-table-v2__row')].flatMap((row) => {
  const r = row.getBoundingClientRect();
  if (r.top < body.top || r.bottom > body.bottom) return [];
  return [...row.querySelectorAll('.el-table-v2__row-cell')].slice(0, 2).map((cell) => {
    const c = cell.getBoundingClientRect();
    return { row: row.getAttribute('rowkey'), text: cell.textContent, box: [c.left, c.top, c.right, c.bottom] };
  });
});
"""

LONG_CELL = """
const cell = [...document.querySelectorAll('.mapping-table .cell-text')].find((c) => c.textContent === arguments[0]);
const style = getComputedStyle(cell), row = cell.closest('.el-table-v2__row');
return { whiteSpace: style.whiteSpace, overflow: style.textOverflow, title: cell.title,
         height: cell.getBoundingClientRect().height, lineHeight: parseFloat(style.lineHeight) || 1.5 * parseFloat(style.fontSize),
         rowHeight: row.getBoundingClientRect().height, cut: cell.scrollWidth > cell.clientWidth };
"""

# Every label and widget of the parameter form, with what each shows and whether it shows it whole.
FIELDS = """
const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
const glyphs = (e) => { const range = document.createRange(); range.selectNodeContents(e); return rect(range); };
const canvas = document.createElement('canvas').getContext('2d');
const textWidth = (e, text) => { const s = getComputedStyle(e); canvas.font = s.font; return canvas.measureText(text).width; };
return [...document.querySelectorAll('.parameter-form .el-form-item')].map((item) => {
  const label = item.querySelector('.el-form-item__label');
  const widget = item.querySelector('.el-form-item__content > *');
  const shown = [];
  for (const e of widget.querySelectorAll('.el-select__placeholder, .el-select__selected-item')) {
    if (e.offsetParent && e.textContent.trim()) shown.push([e.textContent.trim(), e.scrollWidth <= e.clientWidth]);
  }
  for (const input of widget.querySelectorAll('input')) {
    if (!input.offsetParent || input.closest('.el-select')) continue;
    const text = input.value || input.placeholder;
    const s = getComputedStyle(input);
    const room = input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
    shown.push([text, textWidth(input, text) <= room + 0.5]);
  }
  const error = item.querySelector('.el-form-item__error');
  return { label: label.textContent.trim(), labelRect: glyphs(label), labelWhole: label.scrollWidth <= label.clientWidth,
           widgetRect: rect(widget), shown, message: error && error.offsetParent ? [error.textContent.trim(), glyphs(error)] : null };
});
"""

# The items of the open option list: where each shows its value and its label, and whether the
# item shows all of them.
OPTION_ITEMS = """
const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
const glyphs = (e) => { const range = document.createRange(); range.selectNodeContents(e); return rect(range); };
const lists = [...document.querySelectorAll('.el-select-dropdown')].filter((e) => e.offsetParent && !e.closest('[style*="display: none"]'));
return lists.map((list) => ({ list: rect(list.closest('.el-popper')), items: [...list.querySelectorAll('.el-select-dropdown__item')].map((item) => ({
  value: item.querySelector('.option-value').textContent, valueRect: glyphs(item.querySelector('.option-value')),
  label: item.querySelector('.option-label').textContent, labelRect: glyphs(item.querySelector('.option-label')),
  item: rect(item), whole: item.scrollWidth <= item.clientWidth })) }));
"""

# The buttons' margin to the window's bottom edge (global.css).
BUTTONS_MARGIN = 20
PAGE_FITS = """
const buttons = [...document.querySelectorAll('.footer-clear button')].map((b) => b.getBoundingClientRect());
return { scrollHeight: document.scrollingElement.scrollHeight, height: innerHeight, width: innerWidth,
         buttonsBottom: Math.max(...buttons.map((b) => b.bottom)), buttonsRight: Math.max(...buttons.map((b) => b.right)) };
"""


def intersect(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def apart(a, b, gap):
    """The two boxes are at least `gap` pixels apart, sideways or up and down."""
    return a[2] + gap <= b[0] or b[2] + gap <= a[0] or a[3] + gap <= b[1] or b[3] + gap <= a[1]


class LayoutTest(unittest.TestCase):
    """One program; the file list of a deep folder, then each mapping page opened from it."""

    @classmethod
    def setUpClass(cls):
        cls.workspace = mp.Workspace("layout-e2e-")
        cls.folder = os.path.join(cls.workspace.folder, *FOLDER)
        os.makedirs(cls.folder)
        for _, name, rows in SHEETS:
            write_book(os.path.join(cls.folder, name), long_sheet(rows))
        for name in ALIKE:
            write_book(os.path.join(cls.folder, name), balance_sheet("余额分借贷两列")[0])
        cls.driver = wd.start(PROGRAM, f"--preset-folder={cls.folder}")
        mp.go_to_file_list(cls.driver, "余额分借贷两列", cls.folder, len(SHEETS) + len(ALIKE))

    @classmethod
    def tearDownClass(cls):
        wd.stop(cls.driver)
        cls.workspace.close()

    def tearDown(self):
        self.resize(*OPENING)

    def resize(self, width, height):
        d = self.driver
        d.set_window_rect(width=width, height=height)
        self.assertTrue(mp.wait_for(lambda: d.execute_script("return [innerWidth, innerHeight]") == [width, height], 5),
                        d.execute_script("return [innerWidth, innerHeight]"))
        # The page lays itself out again after the resize event.
        d.execute_script("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")

    def test_file_list_tells_each_file_apart(self):
        d = self.driver
        names = [name for _, name, _ in SHEETS] + ALIKE
        for size in [(1280, 800), OPENING, SMALLEST]:
            self.resize(*size)
            mp.screenshot(d, "file-list-%dx%d" % size)
            shown = {}
            for name in names:
                with self.subTest(size=size, workbook=name):
                    cell = mp.file_list_cells(d, name)[1].find_element(By.CSS_SELECTOR, ".cell")
                    path = os.path.join(self.folder, name)
                    text = d.execute_script(PATH_CELL, cell, path, name)
                    shown[name] = text["text"]
                    # What the cell holds is all in view, from its left.
                    self.assertFalse(text["cut"], text)
                    self.assertLess(abs(text["left"] - text["inner"][0]), 2, text)
                    self.assertLessEqual(text["right"], text["inner"][1] + 1, text)
                    if text["pathWidth"] <= text["room"] - 2:
                        self.assertEqual(text["text"], path)
                    elif text["nameWidth"] <= text["room"] - 2:
                        self.assertTrue(text["text"].endswith(name), text)
                    else:
                        # The name's start and its extension, the middle left out, and the cell
                        # filled: one more character would not have fitted.
                        self.assertTrue(text["text"].startswith(name[0]) and text["text"].endswith(".xlsx"), text)
                        self.assertTrue(mp.could_be(text["text"], name), text)
                        self.assertGreater(text["shownWidth"], text["room"] - 3 * text["char"], text)
            with self.subTest(size=size):
                self.assertEqual(len(set(shown.values())), len(names), shown)
                for name, text in shown.items():
                    for other in names:
                        if other != name:
                            self.assertFalse(mp.could_be(text, os.path.join(self.folder, other)) or mp.could_be(text, other),
                                             (text, other))
        # The tooltip shows the whole path of a cut one.
        self.resize(*SMALLEST)
        name = ALIKE[0]
        ActionChains(d).move_to_element(mp.file_list_cells(d, name)[1].find_element(By.CSS_SELECTOR, ".cell span")).perform()
        path = os.path.join(self.folder, name)
        self.assertTrue(mp.wait_for(lambda: path in d.execute_script(TOOLTIPS), 5), d.execute_script(TOOLTIPS))
        mp.screenshot(d, "file-list-tooltip-%dx%d" % SMALLEST)
        ActionChains(d).move_to_element_with_offset(d.find_element(By.TAG_NAME, "body"), 0, 0).perform()

    def test_mapping_pages_at_both_sizes(self):
        d = self.driver
        checks = [("scroll bar", self.scroll_bar_is_clear), ("painted rows", self.rows_are_painted_where_they_are),
                  ("long cell", self.long_cell_keeps_one_line),
                  ("fields", self.fields_are_readable), ("window", self.page_fits_the_window),
                  ("filled", self.table_takes_the_height_left),
                  ("option list", self.options_keep_clear_of_labels)]
        for sheet_type, name, _ in SHEETS:
            self.page = sheet_type
            with self.subTest(page=sheet_type):
                self.resize(*OPENING)
                mp.open_from_list(d, name, sheet_type)
                self.assertTrue(mp.wait_loaded(d))
                for label, value in MESSAGES[sheet_type]:
                    if label == "剔除某数据列":
                        mp.choose_field_option(d, label, value)
                    else:
                        mp.type_into(d, label, value)
                mp.close_toasts(d)
                for width, height in [OPENING, SMALLEST]:
                    self.resize(width, height)
                    # Scrolled to the end, where the last row meets the sideways scroll bar.
                    d.execute_script(TO_LAST_ROW)
                    self.assertTrue(mp.wait_for(lambda: d.execute_script(SCROLL_PARTS, ROWS)["lastRow"], 5))
                    mp.screenshot(d, f"{mp.ROUTES[sheet_type][1:]}-{width}x{height}")
                    for check, run in checks:
                        with self.subTest(page=sheet_type, size=(width, height), check=check):
                            run()
                mp.click_button(d, "取消")
                mp.answer_box(d, "OK")
                self.assertTrue(mp.wait_route(d, "/option"))

    def scroll_bar_is_clear(self):
        """Off the last row and the divider under the table, and nothing over it."""
        parts = self.driver.execute_script(SCROLL_PARTS, ROWS)
        self.assertTrue(parts["thumbShown"], "the columns are wider than the table: the bar has a thumb")
        self.assertTrue(parts["barOnTop"], parts)
        for other in ("lastRow", "divider", "dividerText"):
            self.assertFalse(intersect(parts["bar"], parts[other]), (other, parts))
        self.assertFalse(intersect(parts["lastRow"], parts["dividerText"]), parts)

    def rows_are_painted_where_they_are(self):
        """What the window shows after the scroll: ink in each cell with a text, none in an empty one."""
        d = self.driver
        d.execute_script("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
        cells = d.execute_script(SHOWN_CELLS)
        self.assertTrue(any(c["text"] == "" for c in cells), cells)
        loader = GdkPixbuf.PixbufLoader()
        loader.write(d.get_screenshot_as_png())
        loader.close()
        image = loader.get_pixbuf()
        pixels, stride, channels = image.get_pixels(), image.get_rowstride(), image.get_n_channels()

        def ink(box):
            """Dark pixels inside the cell, off its borders."""
            left, top, right, bottom = (round(v) for v in box)
            count = 0
            for y in range(top + 3, bottom - 3):
                for x in range(left + 3, right - 3):
                    at = y * stride + x * channels
                    if sum(pixels[at:at + 3]) < 3 * 140:
                        count += 1
            return count
        for cell in cells:
            if cell["text"]:
                self.assertGreater(ink(cell["box"]), 10, cell)
            else:
                self.assertEqual(ink(cell["box"]), 0, cell)

    def long_cell_keeps_one_line(self):
        """A text wider than its column: one line with an ellipsis, whole in its title."""
        cell = self.driver.execute_script(LONG_CELL, LONG_TEXT)
        self.assertEqual((cell["whiteSpace"], cell["overflow"], cell["title"], cell["cut"]),
                         ("nowrap", "ellipsis", LONG_TEXT, True))
        self.assertLess(cell["height"], 1.5 * cell["lineHeight"], cell)
        self.assertLessEqual(cell["height"], cell["rowHeight"], cell)

    def options_keep_clear_of_labels(self):
        """The option list of a header select: each value and its label apart, whole in the list,
        and the list in the window."""
        d = self.driver
        select = mp.header_selects(d)[0].find_element(By.CSS_SELECTOR, ".el-select__wrapper")
        mp.click(d, select)
        # Measured once the list has unfolded (it opens growing from the select).
        lists = mp.wait_for(lambda: (found := d.execute_script(OPTION_ITEMS)) and all(
            i["item"][3] - i["item"][1] >= 30 for listed in found for i in listed["items"]) and found, 5)
        width, height = d.execute_script("return [innerWidth, innerHeight]")
        mp.screenshot(d, f"{mp.ROUTES[self.page][1:]}-options-{width}x{height}")
        try:
            self.assertEqual(len(lists), 1, lists)
            listed = lists[0]
            self.assertTrue(0 <= listed["list"][0] and listed["list"][2] <= width, listed["list"])
            for item in listed["items"]:
                self.assertTrue(apart(item["valueRect"], item["labelRect"], 8), item)
                self.assertLess(item["valueRect"][2], item["labelRect"][0], item)
                self.assertTrue(item["whole"], item)
                self.assertTrue(item["item"][0] < item["valueRect"][0] and item["labelRect"][2] < item["item"][2], item)
        finally:
            mp.click(d, select)
            mp.wait_for(lambda: d.execute_script(mp.OPEN_DROPDOWNS) == 0, 3)
            # The pointer off the header, and its tooltip gone, for what is looked at next.
            ActionChains(d).move_to_element_with_offset(d.find_element(By.TAG_NAME, "body"), 0, 0).perform()
            mp.wait_for(lambda: d.execute_script(mp.DARK_TIPS) == 0, 3)

    def fields_are_readable(self):
        """Each label and field message whole and clear of every widget and other label or message;
        each widget's text whole."""
        fields = self.driver.execute_script(FIELDS)
        self.assertTrue(fields)
        messages = [(f["label"], "message " + f["message"][0], f["message"][1]) for f in fields if f["message"]]
        self.assertEqual(len(messages), SHOWN_MESSAGES[self.page], fields)
        boxes = ([(f["label"], "label", f["labelRect"]) for f in fields] + [(f["label"], "widget", f["widgetRect"]) for f in fields]
                 + messages)
        for i, (owner, kind, box) in enumerate(boxes):
            for other, other_kind, other_box in boxes[i + 1:]:
                self.assertTrue(apart(box, other_box, 0.5), (owner, kind, box, other, other_kind, other_box))
        for f in fields:
            self.assertTrue(f["labelWhole"], f)
            self.assertTrue(f["shown"], f)
            for text, whole in f["shown"]:
                self.assertTrue(whole, (f["label"], text))

    def page_fits_the_window(self):
        """Nothing to scroll, the buttons in view."""
        fits = self.driver.execute_script(PAGE_FITS)
        self.assertLessEqual(fits["scrollHeight"], fits["height"], fits)
        self.assertLessEqual(fits["buttonsBottom"], fits["height"], fits)
        self.assertLessEqual(fits["buttonsRight"], fits["width"], fits)

    def table_takes_the_height_left(self):
        """The table is as high as the window leaves it: below the buttons only their margin."""
        fits = self.driver.execute_script(PAGE_FITS)
        self.assertLessEqual(fits["height"] - fits["buttonsBottom"], BUTTONS_MARGIN + 2, fits)


if __name__ == "__main__":
    wd.run_tests(globals())
