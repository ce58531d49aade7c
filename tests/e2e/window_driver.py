"""Starts the real program under WebKitWebDriver and talks to its page through the bridge.

Used by the end-to-end tests and the window benchmark; needs an X display (xvfb-run -a).
WINDOW_DRIVER_LOG=FILE keeps the driver's and the program's output (with --page-console among
the program's arguments, the page's console too); for a program started by launch(), the
program's output only.
"""

import os
import shutil
import socket
import sys
import subprocess
import time
import unittest
import warnings

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.webkitgtk.options import Options

READY_TIMEOUT = 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(program, *arguments):
    """A WebDriver session on the program's one window, once its first route is mounted."""
    driver_binary = shutil.which("WebKitWebDriver")
    if not driver_binary:
        raise RuntimeError("WebKitWebDriver is missing (Debian package webkit2gtk-driver)")
    options = Options()
    options.binary_location = program
    options.set_capability("browserName", "converter")
    options.add_argument("--automation")
    for argument in arguments:
        options.add_argument(argument)
    # This Selenium warns about its own WebKitGTK driver's arguments. Filtered here, at the call:
    # unittest resets the warning filters of the whole process when it starts running.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        driver = webdriver.WebKitGTK(executable_path=driver_binary, port=free_port(), options=options,
                                     service_log_path=os.environ.get("WINDOW_DRIVER_LOG", os.devnull))
    driver.set_script_timeout(120)
    deadline = time.monotonic() + READY_TIMEOUT
    while not driver.execute_script("return !!window.__pageReadyAt"):
        if time.monotonic() > deadline:
            driver.quit()
            raise RuntimeError("the page did not mount its first route")
        time.sleep(0.05)
    return driver


def launch(program, *arguments):
    """Starts the program ourselves, its remote inspector on a free port, for sessions that attach
    to it: a session ends when the web process dies, while the program goes on and takes a new
    one. Answers the process and the port; the caller ends the process."""
    port = free_port()
    env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}")
    with open(os.environ.get("WINDOW_DRIVER_LOG", os.devnull), "ab") as log:
        process = subprocess.Popen([program, "--automation", *arguments], env=env, stdout=log, stderr=log)
    return process, port


class _Attached(Options):
    def __init__(self, port):
        super().__init__()
        self.port = port

    def to_capabilities(self):
        caps = self._caps
        caps[Options.KEY] = {"targetAddress": f"127.0.0.1:{self.port}"}
        return caps


PAGE_READY = "return !!window.__pageReadyAt"


def attach(port, ready=PAGE_READY, *arguments, timeout=READY_TIMEOUT):
    """A new WebDriver session on the window of a program started by launch(), once the script
    `ready` answers true in its page (by default: once the page has mounted its first route)."""
    deadline = time.monotonic() + timeout
    while True:  # the inspector listens a moment after the program starts
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if time.monotonic() > deadline:
                raise RuntimeError("the program's inspector did not open its port")
            time.sleep(0.05)
    options = _Attached(port)
    options.set_capability("browserName", "converter")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        # The driver's log would truncate the program's, kept in WINDOW_DRIVER_LOG by launch().
        driver = webdriver.WebKitGTK(executable_path=shutil.which("WebKitWebDriver"), port=free_port(), options=options,
                                     service_log_path=os.devnull)
    driver.set_script_timeout(60)
    while True:
        try:  # a view without a page cannot even run the script
            if driver.execute_script(ready, *arguments):
                return driver
        except WebDriverException:
            pass
        if time.monotonic() > deadline:
            stop(driver)
            raise RuntimeError("the window shows no page")
        time.sleep(0.05)


def web_processes(program):
    """The web processes, still running, of the program whose process is `program`."""
    return [pid for pid in children(program) if process_name(pid).startswith("WebKitWebProces")]


# Runs in the page: calls the bridge and reports {ok, value} or {ok: false, error}.
CALL = """
const [kind, name, args, done] = arguments;
window.__BRIDGE__[kind](name, args).then(
  (value) => done({ ok: true, value }),
  (error) => done({ ok: false, error: String(error) }));
"""


def invoke(driver, command, args=None):
    return driver.execute_async_script(CALL, "invoke", command, args or {})


def shell(driver, operation, args=None):
    return driver.execute_async_script(CALL, "shell", operation, args or {})


# Processes are picked only by descent from one the test started itself, never by the program's
# path or name: another copy of the program (a user's, another test's) runs the same file.

def children(pid):
    """The processes that `pid` started and that are still running."""
    found = []
    for child in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{child}/stat") as f:
                state, parent = f.read().rsplit(")", 1)[1].split()[:2]
        except OSError:
            continue
        if int(parent) == pid and state != "Z":
            found.append(int(child))
    return found


def program_process(driver):
    """The program's process in a session of start(): the one process its driver started."""
    started = children(driver.service.process.pid)
    if len(started) != 1:
        raise AssertionError(f"the driver started {len(started)} processes, not one program")
    return started[0]


def program_and_children(program):
    """The program's process `program` and the processes it started (for memory figures)."""
    return [program, *children(program)]


class Bystander:
    """Another copy of the program, its page shown, as a user's or another test's runs beside a
    test: what the test does to its own copy must leave this one alone."""

    def __init__(self, program):
        self.process, port = launch(program)
        try:
            stop(attach(port))  # once its page has mounted
            self.web = sorted(web_processes(self.process.pid))
        except BaseException:
            self.close()
            raise

    def untouched(self):
        """Still running, with the web processes its page had at the start."""
        return self.process.poll() is None and bool(self.web) and sorted(web_processes(self.process.pid)) == self.web

    def close(self):
        self.process.terminate()
        self.process.wait(10)


def has_ended(pid):
    """Gone, or a zombie that nobody has reaped yet."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def peak_memory_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def stop(driver):
    try:
        driver.quit()
    except Exception:
        pass


# Page helpers: finding the page's own elements and acting on them as a user does.

def wait_for(predicate, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def visible(driver, xpath):
    """The displayed elements that match the XPath (hidden popups of the page are left out)."""
    found = []
    for _ in range(5):
        try:
            elements = driver.find_elements("xpath", xpath)
            break
        except StaleElementReferenceException:  # one went while the driver took hold of them
            time.sleep(0.05)
    else:
        elements = driver.find_elements("xpath", xpath)
    for element in elements:
        try:
            if element.is_displayed():
                found.append(element)
        except Exception:  # gone while we looked
            pass
    return found


def button(driver, text, within="//"):
    """The one displayed button whose text is `text`."""
    found = wait_for(lambda: visible(driver, f"{within}button[normalize-space(.)='{text}']"), 10)
    if len(found) != 1:
        raise AssertionError(f"{len(found)} buttons '{text}' on the page")
    return found[0]


# True when a click at the element's centre reaches the element itself.
UNCOVERED = """
const e = arguments[0], r = e.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
return !!hit && (hit === e || e.contains(hit));
"""


def choose_option(driver, select, text):
    """Opens a select of the component library by a click and clicks one of its options."""
    select.find_element("css selector", ".el-select__wrapper").click()
    option = wait_for(lambda: visible(driver, f"//li[contains(@class,'el-select-dropdown__item')][normalize-space(.)='{text}']"), 10)
    if not option:
        raise AssertionError(f"no option '{text}' offered")
    # The pointer goes to the option first, as a user's does: the select's tooltip, which may
    # cover the list below it, hides once the pointer has left the select.
    ActionChains(driver).move_to_element(option[0]).perform()
    wait_for(lambda: driver.execute_script(UNCOVERED, option[0]), 5)
    option[0].click()
    wait_for(lambda: not visible(driver, "//li[contains(@class,'el-select-dropdown__item')]"), 5)


def selected_text(select):
    """What a select shows: its chosen label, or '' while it shows its placeholder."""
    item = select.find_element("css selector", ".el-select__placeholder")
    return "" if "is-transparent" in item.get_attribute("class") else item.get_property("textContent").strip()


# Keeps, in the page, every toast, message box and full-screen mask text that appears, in order,
# so that short-lived notices are not missed between two looks.
RECORD = """
if (!window.__shown) {
  const shown = window.__shown = { toasts: [], boxes: [], masks: [] };
  const look = () => {
    for (const e of document.querySelectorAll('.el-message')) {
      if (!e.__noted) { e.__noted = true; shown.toasts.push({ type: [...e.classList].find(c => /^el-message--/.test(c)), text: e.textContent.trim() }); }
    }
    for (const e of document.querySelectorAll('.el-message-box')) {
      if (!e.__noted) { e.__noted = true; shown.boxes.push({
        title: (e.querySelector('.el-message-box__title') || {}).textContent?.trim() ?? '',
        text: (e.querySelector('.el-message-box__message') || {}).textContent?.trim() ?? '',
        icon: [...(e.querySelector('.el-message-box__status') || { classList: [] }).classList].find(c => /^el-message-box-icon--/.test(c)) || '',
        buttons: [...e.querySelectorAll('.el-message-box__btns button')].map(b => b.textContent.trim()) }); }
    }
    const mask = document.querySelector('.el-loading-mask.is-fullscreen .el-loading-text');
    if (mask && shown.masks[shown.masks.length - 1] !== mask.textContent) shown.masks.push(mask.textContent);
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  look();
}
"""


def record_notices(driver):
    driver.execute_script(RECORD)


def notices(driver):
    return driver.execute_script("return window.__shown")


def forget_notices(driver):
    driver.execute_script("const s = window.__shown; s.toasts = []; s.boxes = []; s.masks = [];")


def run_tests(namespace):
    """The runner of every window test file: python3 FILE PROGRAM [unittest arguments]. Sets
    PROGRAM in the file's namespace, runs its tests and exits non-zero when one failed."""
    if len(sys.argv) < 2:
        sys.exit(namespace.get("__doc__"))
    namespace["PROGRAM"] = os.path.abspath(sys.argv.pop(1))
    result = unittest.main(exit=False, verbosity=2).result
    # A test counts once, however many of its cases (subtests) failed.
    failed = len({getattr(test, "test_case", test).id() for test, _ in result.failures + result.errors})
    print(f"{result.testsRun - failed - len(result.skipped)} passed, {failed} failed")
    sys.exit(1 if failed else 0)


class ConfigHome:
    """Points XDG_CONFIG_HOME at `path` until restore(): the saved mappings of a test run go to a
    folder of the run, not to the user's settings."""

    def __init__(self, path):
        self.path = path
        self.outer = os.environ.get("XDG_CONFIG_HOME")
        os.environ["XDG_CONFIG_HOME"] = path

    def restore(self):
        if self.outer is None:
            os.environ.pop("XDG_CONFIG_HOME", None)
        else:
            os.environ["XDG_CONFIG_HOME"] = self.outer


def add_road_tests(case, method, layouts):
    """One test per balance layout on `case`, test_road_N_LAYOUT, calling case.METHOD(layout)."""
    def road(layout):
        def test(self):
            getattr(self, method)(layout)
        return test

    for number, layout in enumerate(layouts):
        setattr(case, f"test_road_{number}_{layout}", road(layout))
