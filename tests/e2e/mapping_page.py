"""Acting on a column mapping page in the real window as a user does: header selects, parameter
fields, the direction card, the buttons; reading back the toasts and the marks.

Shared by the mapping end-to-end tests and the mapping window benchmark.
"""

import os
import re
import shutil
import tempfile
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import window_driver as wd

ROUTES = {"科目余额表": "/balance", "序时账": "/voucher", "辅助科目余额表": "/auxiliary", "辅助明细账": "/subsidiary"}
CLEANED = {"科目余额表": "cleaned_balance", "序时账": "cleaned_chronological", "辅助科目余额表": "cleaned_auxiliary",
           "辅助明细账": "cleaned_subsidiary"}


def wait_for(predicate, timeout=20, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = predicate()
        except Exception:  # the page is re-rendering under our feet
            value = None
        if value:
            return value
        time.sleep(step)
    return predicate()


def visible(elements):
    return [e for e in elements if e.is_displayed()]


def button(d, text):
    return wait_for(lambda: next(iter(visible(d.find_elements(By.XPATH, f"//button[normalize-space(.)='{text}']"))), None))


# True when a click at the element's centre reaches the element itself.
UNCOVERED = """
const e = arguments[0], r = e.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return !!hit && (hit === e || e.contains(hit));
"""


COVER = """
const e = arguments[0], r = e.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return JSON.stringify(r) + ' ' + (hit ? hit.outerHTML.slice(0, 200) : 'nothing');
"""


def click(d, element, timeout=10):
    """As a hand does: the pointer onto the element (tooltips and toasts over it go away), a click."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            if not d.execute_script(UNCOVERED, element):
                # Something shown over it (a tooltip, a toast, which stays while the pointer is on it):
                # the pointer goes away until it has gone.
                ActionChains(d).move_to_element_with_offset(d.find_element(By.TAG_NAME, "body"), 0, 0).perform()
                wait_for(lambda: d.execute_script(UNCOVERED, element), min(3, max(0.5, deadline - time.monotonic())))
                # Still under something that stays (a row scrolled behind the page's footer): the
                # hand scrolls the row into the middle of its table first.
                if not d.execute_script(UNCOVERED, element):
                    d.execute_script("arguments[0].scrollIntoView({block: 'center', inline: 'nearest'})", element)
            ActionChains(d).move_to_element(element).perform()
            wait_for(lambda: d.execute_script(UNCOVERED, element), 1)
            element.click()
            return
        except Exception as error:
            if time.monotonic() > deadline:
                cover = d.execute_script(COVER, element)
                screenshot(d, "click-failed")
                raise AssertionError(f"{element.tag_name} not clickable, covered by {cover}") from error
            time.sleep(0.2)


def click_button(d, text):
    click(d, button(d, text))


def loaded(d):
    """The table's overlay is gone and the page has its columns."""
    return d.execute_script(
        "return !!document.querySelector('.mapping-table') && !document.querySelector('.mapping-table .el-loading-mask')")


def wait_loaded(d, timeout=60):
    return wait_for(lambda: loaded(d), timeout)


def header_selects(d):
    return d.find_elements(By.CSS_SELECTOR, ".mapping-table .el-table-v2__header-cell .el-select")


# The displayed option of the open dropdown whose value is `text` (searched in the page: asking
# the driver about every option of every select takes seconds).
FIND_OPTION = """
const [text] = arguments;
for (const item of document.querySelectorAll('.el-select-dropdown__item')) {
  if (!item.offsetParent || item.closest('[style*="display: none"]')) continue;
  const value = item.querySelector('.option-value');
  if ((value ? value.textContent : item.textContent).trim() === text) return item;
}
return null;
"""

SCROLL_TO_OPTION = """
const item = arguments[0];
const wrap = item.closest('.el-scrollbar__wrap');
if (wrap) wrap.scrollTop = Math.max(0, item.offsetTop - wrap.clientHeight / 2);
"""

DARK_TIPS = """
return [...document.querySelectorAll('.el-popper.is-dark')].filter(
  (e) => e.offsetParent && getComputedStyle(e).display !== 'none').length
"""

OPEN_DROPDOWNS = """
return [...document.querySelectorAll('.el-select-dropdown')].filter(
  (e) => e.offsetParent && !e.closest('[style*="display: none"]')).length
"""


def open_dropdown_item(d, text):
    return wait_for(lambda: (item := d.execute_script(FIND_OPTION, text)) and item.is_displayed() and item, 5)


def pick(d, text):
    """Clicks the option once the dropdown has opened far enough to take the click."""
    def click():
        item = open_dropdown_item(d, text)
        if item is None:
            raise AssertionError(f"no option {text}")
        # As a hand does: into the list's view, the pointer onto it (the select's tooltip goes), click.
        d.execute_script(SCROLL_TO_OPTION, item)
        ActionChains(d).move_to_element(item).perform()
        wait_for(lambda: d.execute_script(DARK_TIPS) == 0, 2)
        item.click()
        return True
    deadline = time.monotonic() + 5
    while True:
        try:
            return click()
        except AssertionError:
            raise
        except Exception:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


# Scrolls the table sideways as a touchpad's sideways swipe does, until the header cell is in view.
SCROLL_TO_COLUMN = """
const cell = arguments[0];
const body = document.querySelector('.mapping-table .el-table-v2__body > div');
const table = document.querySelector('.mapping-table .el-table-v2__main').getBoundingClientRect();
const r = cell.getBoundingClientRect();
const by = r.left < table.left ? r.left - table.left : r.right > table.right - 12 ? r.right - table.right + 12 : 0;
if (by) body.dispatchEvent(new WheelEvent('wheel', { deltaX: by, bubbles: true, cancelable: true }));
"""


def scroll_to_column(d, column):
    cell = d.find_elements(By.CSS_SELECTOR, ".mapping-table .el-table-v2__header-cell")[column]
    d.execute_script(SCROLL_TO_COLUMN, cell)
    wait_for(lambda: d.execute_script(UNCOVERED, cell), 2)


def set_title(d, column, value):
    """Picks `value` in the header select of the column (0-based), scrolling it into view."""
    select = header_selects(d)[column]
    scroll_to_column(d, column)
    click(d, select.find_element(By.CSS_SELECTOR, ".el-select__wrapper"))
    pick(d, value)
    wait_for(lambda: d.execute_script(OPEN_DROPDOWNS) == 0, 3)


def clear_title(d, column):
    select = header_selects(d)[column]
    wrapper = select.find_element(By.CSS_SELECTOR, ".el-select__wrapper")
    scroll_to_column(d, column)
    ActionChains(d).move_to_element(wrapper).perform()
    icon = wait_for(lambda: next(iter(visible(select.find_elements(By.CSS_SELECTOR, ".el-select__clear"))), None), 3)
    icon.click()


def titles(d):
    return [s.text for s in header_selects(d)]


def red_columns(d):
    return [i for i, s in enumerate(header_selects(d)) if "red-background" in s.get_attribute("class")]


def field(d, label):
    """The form item of a parameter field by its label."""
    return wait_for(lambda: next(iter(visible(d.find_elements(
        By.XPATH, f"//div[contains(@class,'el-form-item')][.//label[normalize-space(.)='{label.strip()}']]"))), None))


def type_into(d, label, text):
    box = field(d, label).find_element(By.CSS_SELECTOR, "input")
    click(d, box)
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(Keys.BACKSPACE)
    if text != "":
        box.send_keys(str(text))
    box.send_keys(Keys.TAB)


def choose_field_option(d, label, value):
    click(d, field(d, label).find_element(By.CSS_SELECTOR, ".el-select__wrapper"))
    pick(d, value)
    wait_for(lambda: d.execute_script(OPEN_DROPDOWNS) == 0, 3)


def field_error(d, label):
    errors = field(d, label).find_elements(By.CSS_SELECTOR, ".el-form-item__error")
    return errors[0].text if errors else ""


def field_value(d, label):
    return field(d, label).find_element(By.CSS_SELECTOR, "input").get_attribute("value")


def set_direction(d, first_digit, borrowing):
    row = d.find_elements(By.CSS_SELECTOR, ".direction-table .el-table__body tr")[int(first_digit) - 1]
    d.execute_script("arguments[0].scrollIntoView({block: 'nearest'})", row)
    click(d, row.find_element(By.CSS_SELECTOR, ".el-select__wrapper"))
    pick(d, borrowing)
    wait_for(lambda: d.execute_script(OPEN_DROPDOWNS) == 0, 3)


def direction_checkbox(d):
    return d.find_element(By.CSS_SELECTOR, ".direction-checkbox")


def toasts(d):
    # Read while they fade in too.
    return d.execute_script(
        "return [...document.querySelectorAll('.el-message .el-message__content')].map((m) => m.textContent)")


def close_toasts(d):
    # Toasts last three seconds; a test waits them out rather than mixing old and new ones.
    wait_for(lambda: not d.find_elements(By.CSS_SELECTOR, ".el-message"), 6)


def message_box(d, timeout=10):
    return wait_for(lambda: next(iter(visible(d.find_elements(By.CSS_SELECTOR, ".el-message-box"))), None), timeout)


def message_box_text(d, timeout=10):
    box = message_box(d, timeout)
    title = box.find_elements(By.CSS_SELECTOR, ".el-message-box__title")
    return (title[0].text if title else "", box.find_element(By.CSS_SELECTOR, ".el-message-box__message").text)


def answer_box(d, text):
    box = message_box(d)
    click(d, box.find_element(By.XPATH, f".//button[normalize-space(.)='{text}']"))
    if not wait_for(lambda: not visible(d.find_elements(By.CSS_SELECTOR, ".el-message-box")), 10):
        raise AssertionError(f"the box stays open after {text}")


def close_boxes(d):
    """Answers "OK"/"确定" to a message box that a step may show (a warning about the type)."""
    box = wait_for(lambda: next(iter(visible(d.find_elements(By.CSS_SELECTOR, ".el-message-box"))), None), 0.5)
    if box:
        box.find_element(By.CSS_SELECTOR, ".el-message-box__btns .el-button--primary").click()
        wait_for(lambda: not visible(d.find_elements(By.CSS_SELECTOR, ".el-message-box")), 5)


def route(d):
    return d.execute_script("return location.hash")


def wait_route(d, path, timeout=20):
    return wait_for(lambda: route(d) == "#" + path, timeout)


def table_rows(d):
    """The rows the table shows: index, whether grey, cell texts."""
    return d.execute_script("""
      return [...document.querySelectorAll('.mapping-table .el-table-v2__row')].map((r) => [
        Number(r.getAttribute('rowkey')), r.classList.contains('bg-table-remove'),
        [...r.querySelectorAll('.cell-text')].map((c) => c.textContent)]).sort((a, b) => a[0] - b[0])""")


def open_directly(d, sheet_type, file_path, sheet_name, layout):
    """Opens a mapping page with the store set as the file list sets it (for the benchmark and for
    checks that start on the mapping page itself)."""
    d.execute_script("""
      const [route, file, layout] = arguments;
      const app = document.querySelector('#app').__vue_app__;
      const pinia = app.config.globalProperties.$pinia;
      const store = pinia._s.get('transfer');
      if (store) {
        store.selectType = layout;
        store.currentFile = file;
      } else {
        // Not made yet: the store starts from this state when a page first uses it.
        pinia.state.value.transfer = { selectType: layout, needsScan: false, folderPath: '', fileTable: [],
                                       prevValueMap: {}, readyed: [], currentFile: file };
      }
      app.config.globalProperties.$router.push(route);
    """, ROUTES[sheet_type], {"filePath": file_path, "sheetName": sheet_name, "sheetType": sheet_type}, layout)
    wait_route(d, ROUTES[sheet_type])


def store_value(d, key):
    return d.execute_script("""
      const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
      const state = pinia._s.get('transfer') || pinia.state.value.transfer || {};
      return JSON.parse(JSON.stringify(state[arguments[0]] ?? null))""", key)


class Workspace:
    """A temporary folder for one test run, with the program's saved mappings kept inside it
    (not in the user's settings), and screenshots into $SCREENS when that is set."""

    def __init__(self, prefix):
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.config = wd.ConfigHome(os.path.join(self.folder, "config"))

    def close(self):
        self.config.restore()
        shutil.rmtree(self.folder, ignore_errors=True)


def screenshot(d, name):
    folder = os.environ.get("SCREENS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        d.save_screenshot(os.path.join(folder, name + ".png"))


# The road around the mapping pages, as a user goes it.

def expect(condition, message=""):
    if not condition:
        raise AssertionError(message)


def to_home(d):
    """The start page agreed, up to the Home page."""
    agree = wait_for(lambda: d.find_element(By.CSS_SELECTOR, ".el-checkbox"))
    wait_for(lambda: "is-disabled" not in agree.get_attribute("class"))
    click(d, agree)
    click_button(d, "确定")
    expect(wait_route(d, "/home"), "no Home page")


def choose_folder(d, layout, folder):
    """Start page agreed, the layout and the folder chosen on the Home page (the folder dialog
    answers the program's preset folder), up to its "确认"."""
    to_home(d)
    layout_select = wait_for(lambda: visible(d.find_elements(By.CSS_SELECTOR, ".el-form .el-select"))[0])
    click(d, layout_select.find_element(By.CSS_SELECTOR, ".el-select__wrapper"))
    pick(d, layout)
    click_button(d, "...")
    field = d.find_element(By.CSS_SELECTOR, "input[placeholder='输入或选择文件夹']")
    expect(wait_for(lambda: field.get_property("value") == folder), "the folder dialog gave no folder")


def go_to_file_list(d, layout, folder, files):
    """The folder chosen (choose_folder), "确认", and the file list showing `files` rows."""
    choose_folder(d, layout, folder)
    click_button(d, "确认")
    expect(wait_route(d, "/option"), "no file list")
    expect(wait_for(lambda: len(file_list_rows(d)) == files, 30), f"the file list does not show {files} files")


# The file list's rows and cells, as its table draws them (only the rows in view).
FILE_LIST_ROWS = ".file-list .el-table-v2__body .el-table-v2__row"
FILE_LIST_CELL = ".el-table-v2__row-cell"


def file_list_rows(d):
    return visible(d.find_elements(By.CSS_SELECTOR, FILE_LIST_ROWS))


def could_be(shown, text):
    """The shown text is `text` with parts left out, an ellipsis standing for each."""
    return re.fullmatch("(?s)" + ".+".join(map(re.escape, shown.split("…"))), text) is not None


def shows_file(shown, name):
    """The file list's path cell shows the workbook `name`: its path, the end of its path, the name
    alone, or the name cut in its middle (the list cuts each so that it reads as no other)."""
    return shown.endswith("/" + name) or shown == name or ("…" in shown and could_be(shown, name))


def file_list_cells(d, name):
    """The cells of the file list's row of the workbook `name`."""
    row = wait_for(lambda: next((r for r in file_list_rows(d)
                                 if shows_file(r.find_elements(By.CSS_SELECTOR, FILE_LIST_CELL)[1].get_property("textContent").strip(),
                                               name)), None))
    return row.find_elements(By.CSS_SELECTOR, FILE_LIST_CELL)


def set_list_type(d, name, sheet_type):
    """Chooses the type of the workbook `name` in the file list, closing the notice it brings."""
    select = file_list_cells(d, name)[3].find_element(By.CSS_SELECTOR, ".el-select")
    if select.find_element(By.CSS_SELECTOR, ".el-select__placeholder").get_property("textContent").strip() != sheet_type:
        click(d, select.find_element(By.CSS_SELECTOR, ".el-select__wrapper"))
        pick(d, sheet_type)
        close_boxes(d)


def open_from_list(d, name, sheet_type):
    """Opens the mapping page of the workbook `name`, choosing its type first when needed."""
    set_list_type(d, name, sheet_type)
    cells = file_list_cells(d, name)
    click(d, cells[4].find_element(By.XPATH, ".//button[normalize-space(.)='设置对应关系']"))
    expect(wait_route(d, ROUTES[sheet_type]), f"the {sheet_type} page did not open")


def map_and_clean(d, titles, fields, drop=None):
    """Maps every column in its header select, fills the fields and starts the cleaning with
    "确定", which brings the file list back. `drop`: (column, keyword) of the rows to leave out."""
    expect(wait_loaded(d), "the sheet did not arrive")
    for column, title in enumerate(titles):
        set_title(d, column, title)
    for label, value in fields.items():
        type_into(d, label, value)
    if drop:
        choose_field_option(d, "剔除某数据列", drop[0])
        type_into(d, "包含关键字的行", drop[1])
    click_button(d, "确定")
    expect(wait_route(d, "/option"), toasts(d))


def generate(d):
    """"生成前端数据" once the cleanings have ended, through to the finish box (closed with 取消)."""
    # The cleanings end on the file list; the button is usable once they have.
    button_ = button(d, "生成前端数据")
    ready = wait_for(lambda: button_.is_enabled() and "is-loading" not in button_.get_attribute("class"), 60)
    box = message_box(d, 0.1)
    expect(ready, (store_value(d, "readyed"), box and message_box_text(d), toasts(d)))
    click(d, button_)
    title, text = message_box_text(d, 120)
    expect(title == "文件转换完成" and "生成前端数据完成" in text, (title, text))
    answer_box(d, "取消")
