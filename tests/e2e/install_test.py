#!/usr/bin/python3
"""The program as a user installs it: `cmake --install` into a fresh prefix, then the installed
program started under the window driver, with its desktop entry and icons; and the Debian package
that CPack makes from the same build.

usage: xvfb-run -a tests/e2e/install_test.py PROGRAM   (PROGRAM: the program in its build folder)
"""

import configparser
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_driver as wd  # noqa: E402

PROGRAM = None
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TITLE = "Varnelo财务文件转换工具"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]


def build_folder(program):
    folder = os.path.dirname(program)
    while not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
        if folder == os.path.dirname(folder):
            raise RuntimeError(f"{program} is not inside a CMake build folder")
        folder = os.path.dirname(folder)
    return folder


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    raise KeyError(name)


def read_entry(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str  # keys are case-sensitive
    entry.read(path, encoding="utf-8")
    return entry["Desktop Entry"]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def installed_files(prefix):
    return sorted(os.path.relpath(os.path.join(folder, name), prefix)
                  for folder, _, names in os.walk(prefix) for name in names)


def expected_files(name):
    return sorted([f"bin/{name}", f"share/applications/{name}.desktop",
                   f"share/icons/hicolor/scalable/apps/{name}.svg"] +
                  [f"share/icons/hicolor/{n}x{n}/apps/{name}.png" for n in ICON_SIZES])


def window_class(title):
    """(instance, class) of the X window with that title, from xwininfo's tree."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, check=True).stdout.decode("utf-8", "replace")
    return [m.groups() for m in re.finditer(r'"' + re.escape(title) + r'": \("([^"]*)" "([^"]*)"\)', tree)]


class InstalledProgramTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = build_folder(PROGRAM)
        cls.folder = tempfile.mkdtemp(prefix="install-e2e-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.prefix = os.path.join(cls.folder, "prefix")
        # Stripped as the package strips it, so only what the program itself holds is left.
        subprocess.run(["cmake", "--install", cls.build, "--prefix", cls.prefix, "--strip"],
                       check=True, capture_output=True)
        applications = os.path.join(cls.prefix, "share", "applications")
        entries = os.listdir(applications) if os.path.isdir(applications) else []
        if len(entries) != 1:
            raise AssertionError(f"installed desktop entries: {entries}")
        cls.entry_path = os.path.join(applications, entries[0])
        cls.entry = read_entry(cls.entry_path)
        cls.name = os.path.splitext(entries[0])[0]
        # What the desktop starts: Exec names the program without a folder, found on PATH.
        cls.program = os.path.join(cls.prefix, "bin", cls.entry["Exec"].split()[0])

    def test_installs_the_program_its_entry_and_icons_and_nothing_else(self):
        self.assertEqual(installed_files(self.prefix), expected_files(self.name))

    def test_the_entry_is_valid_and_names_the_installed_program_and_icon(self):
        check = subprocess.run(["desktop-file-validate", self.entry_path], capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
        e = self.entry
        self.assertEqual((e["Type"], e["Name"], e["Categories"]), ("Application", TITLE, "Office;Finance;"))
        self.assertTrue(os.access(self.program, os.X_OK), e["Exec"])
        icon = e["Icon"]
        hicolor = os.path.join(self.prefix, "share", "icons", "hicolor")
        with open(os.path.join(hicolor, "scalable", "apps", icon + ".svg"), "rb") as f, \
                open(os.path.join(SOURCE, "resources", "icons", "favicon.svg"), "rb") as window_icon:
            self.assertEqual(f.read(), window_icon.read())
        for n in ICON_SIZES:
            with self.subTest(size=n):
                self.assertEqual(png_size(os.path.join(hicolor, f"{n}x{n}", "apps", icon + ".png")), (n, n))

    def test_the_installed_program_holds_no_path_of_the_build_or_the_sources(self):
        folders = {os.path.realpath(self.build), os.path.realpath(SOURCE), self.build, SOURCE}
        with open(self.program, "rb") as f:
            binary = f.read()
        for folder in folders:
            with self.subTest(folder=folder):
                self.assertNotIn(os.fsencode(folder), binary)
        # A short path can hide from that look, built by instructions rather than kept as text;
        # so the settings that the program's own sources are compiled with are looked at too.
        with open(os.path.join(self.build, "compile_commands.json"), encoding="utf-8") as f:
            commands = json.load(f)
        own = [c for c in commands if c["file"].startswith((os.path.join(SOURCE, "src") + os.sep,
                                                            os.path.join(SOURCE, "resources") + os.sep))]
        self.assertTrue(own)
        for c in own:
            definitions = [a for a in c["command"].split() if a.startswith("-D")]
            for folder in folders:
                self.assertEqual([d for d in definitions if folder in d], [], c["file"])

    def test_the_installed_window_opens_and_finds_settings_and_help_as_the_built_one(self):
        config_home = os.path.join(self.folder, "config")
        temp = os.path.join(self.folder, "tmp")
        stubs = os.path.join(self.folder, "stubs")
        os.makedirs(temp)
        os.makedirs(stubs)
        viewer = cache_value(self.build, "HELP_VIEWER")
        shown = os.path.join(self.folder, "viewer-arguments")
        # The help viewer is found on PATH, as the built program finds it; this one only notes
        # what it was asked to show.
        with open(os.path.join(stubs, viewer), "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{shown}'\n")
        os.chmod(os.path.join(stubs, viewer), 0o755)
        outer = {k: os.environ.get(k) for k in ("XDG_CONFIG_HOME", "TMPDIR", "PATH")}
        outer_cwd = os.getcwd()
        os.environ.update(XDG_CONFIG_HOME=config_home, TMPDIR=temp, PATH=stubs + os.pathsep + os.environ["PATH"])
        os.chdir(self.folder)
        driver = None
        try:
            driver = wd.start(self.program)  # answers once the first page has mounted
            self.assertEqual(driver.title, TITLE)
            # The dock matches the window to its entry by WM_CLASS; GTK makes its instance the
            # name the program was started by, which is also the window's Wayland app id.
            classes = window_class(TITLE)
            self.assertEqual(len(classes), 1, classes)
            self.assertEqual(classes[0][0], self.entry["StartupWMClass"])

            clearing = {"year": None, "account_num": "", "account_name": "", "before_num": None,
                        "after_num": None, "column_name": "", "keywords": ""}
            saved = wd.invoke(driver, "save_config", {"signature": "科目编号|科目名称", "sheetType": "科目余额表",
                                                      "columns": [], "clearing": clearing, "borrowing": [],
                                                      "checkbox": True})
            self.assertEqual(saved, {"ok": True, "value": None})
            settings = os.path.join(config_home, cache_value(self.build, "APP_IDENTIFIER"), "configs.json")
            with open(settings, encoding="utf-8") as f:
                self.assertTrue(json.load(f)["科目余额表|科目编号|科目名称"]["checkbox"])
            again = wd.invoke(driver, "get_config", {"signature": "科目编号|科目名称", "sheetType": "科目余额表"})
            self.assertEqual(again["value"][0], 200, again)

            self.assertEqual(wd.invoke(driver, "open_file"), {"ok": True, "value": None})
            self.assertTrue(wd.wait_for(lambda: os.path.exists(shown), 10), "the help viewer was not started")
            with open(shown, encoding="utf-8") as f:
                arguments = f.read().splitlines()
            self.assertEqual(len(arguments), 1, arguments)
            self.assertEqual(os.path.dirname(os.path.dirname(arguments[0])), temp)
            with open(arguments[0], "rb") as f, \
                    open(os.path.join(self.build, "resources", "help", "help.chm"), "rb") as built:
                self.assertEqual(f.read(), built.read())
        finally:
            if driver:
                wd.stop(driver)
            os.chdir(outer_cwd)
            for k, v in outer.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v


class DebianPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = build_folder(PROGRAM)
        cls.folder = tempfile.mkdtemp(prefix="package-e2e-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(cls.build, "CPackConfig.cmake"),
                        "-B", cls.folder], check=True, capture_output=True)
        packages = [n for n in os.listdir(cls.folder) if n.endswith(".deb")]
        if len(packages) != 1:
            raise AssertionError(f"packages made: {packages}")
        cls.package = os.path.join(cls.folder, packages[0])

    def field(self, name):
        return subprocess.run(["dpkg-deb", "--field", self.package, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_the_package_holds_the_program_its_entry_and_icons(self):
        name = self.field("Package")
        listing = subprocess.run(["dpkg-deb", "--contents", self.package], capture_output=True, text=True,
                                 check=True).stdout
        files = sorted(os.path.relpath(line.split()[-1], "./usr") for line in listing.splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, expected_files(name))
        self.assertRegex(self.field("Version"), r"^\d+\.\d+\.\d+$")

    def test_dependencies_are_the_linked_libraries_and_what_is_started_or_loaded(self):
        depends = [d.strip().split()[0] for d in self.field("Depends").split(",")]
        # Worked out from the binary: the window's libraries among them.
        for library in ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6"]:
            self.assertIn(library, depends)
        # Not linked, so named by hand: the help viewer and the SVG loader of the window icon.
        self.assertIn(subprocess.run(["dpkg-query", "-S", shutil.which(cache_value(self.build, "HELP_VIEWER"))],
                                     capture_output=True, text=True, check=True).stdout.split(":")[0], depends)
        self.assertIn("librsvg2-common", depends)


if __name__ == "__main__":
    wd.run_tests(globals())
