#!/usr/bin/python3
"""The program as a user installs it: `cmake --install` into a fresh prefix, then the installed
program started under the window driver, with its desktop entry, software-centre entry and icons;
and the Debian package that CPack makes from the same build, as lintian and appstreamcli see it.

usage: xvfb-run -a tests/e2e/install_test.py PROGRAM   (PROGRAM: the program in its build folder)
"""

import configparser
import fnmatch
import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_driver as wd  # noqa: E402

PROGRAM = None
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TITLE = "Varnelo财务文件转换工具"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
COPYRIGHT_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
# Runtime packages of the pages' lock file that the page build leaves out, so the copyright file
# need not name them.
NOT_BUILT_INTO_THE_PAGES = [
    ("Vue's compiler of the page files, run at build time",
     ["@babel/*", "@jridgewell/sourcemap-codec", "entities", "estree-walker", "magic-string", "nanoid",
      "picocolors", "postcss", "source-map-js"]),
    ("Vue's developer tools, left out of production builds",
     ["birpc", "copy-anything", "hookable", "mitt", "perfect-debounce", "rfdc", "speakingurl", "superjson"]),
    ("type declarations and editor metadata", ["@types/*", "csstype", "vue-component-type-helpers", "@vueuse/metadata"]),
    ("CommonJS lodash: Element Plus's ES build imports lodash-es", ["lodash", "lodash-unified"]),
]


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


def expected_files(name, identifier):
    """The program, icons and documents under its name; the desktop and software-centre entries
    under the reverse-DNS id that software centres look up."""
    return sorted([f"bin/{name}", f"share/applications/{identifier}.desktop",
                   f"share/metainfo/{identifier}.metainfo.xml",
                   f"share/doc/{name}/copyright", f"share/doc/{name}/changelog.gz",
                   f"share/icons/hicolor/scalable/apps/{name}.svg"] +
                  [f"share/icons/hicolor/{n}x{n}/apps/{name}.png" for n in ICON_SIZES])


def output(command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def control_paragraphs(text):
    """The paragraphs of a Debian control-style file, each a dict of field to value (continuation
    lines joined with newlines, their leading space removed)."""
    paragraphs, current, last = [], {}, None
    for line in text.splitlines() + [""]:
        if not line.strip():
            if current:
                paragraphs.append(current)
            current, last = {}, None
        elif line[0] in " \t":
            if last is None:
                raise ValueError(f"continuation line without a field: {line!r}")
            current[last] += "\n" + line[1:]
        else:
            field, sep, value = line.partition(":")
            if not sep or field in current:
                raise ValueError(f"malformed or repeated field: {line!r}")
            current[field], last = value.strip(), field
    return paragraphs


def window_class(title, pid):
    """(instance, class) of each X window with that title that the process `pid` shows, from
    xwininfo's tree: another copy of the program on the display shows the same title."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, check=True).stdout.decode("utf-8", "replace")
    found = []
    for m in re.finditer(r'(0x[0-9a-f]+) "' + re.escape(title) + r'": \("([^"]*)" "([^"]*)"\)', tree):
        owner = subprocess.run(["xprop", "-id", m[1], "_NET_WM_PID"], capture_output=True, text=True).stdout
        if owner.split("=")[-1].strip() == str(pid):
            found.append((m[2], m[3]))
    return found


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
        cls.identifier = os.path.splitext(entries[0])[0]
        # What the desktop starts: Exec names the program without a folder, found on PATH.
        cls.name = cls.entry["Exec"].split()[0]
        cls.program = os.path.join(cls.prefix, "bin", cls.name)

    def test_installs_the_program_its_entries_icons_and_documents_and_nothing_else(self):
        self.assertEqual(installed_files(self.prefix),
                         expected_files(self.name, cache_value(self.build, "APP_IDENTIFIER")))

    def test_the_installed_program_is_hardened_as_debian_builds_its_packages(self):
        dynamic = output(["readelf", "--wide", "--dynamic", self.program])
        headers = output(["readelf", "--wide", "--program-headers", self.program])
        imported = output(["readelf", "--wide", "--dyn-syms", self.program])
        for what, pattern, text in [
            ("position-independent executable", r"\(FLAGS_1\).*\bPIE\b", dynamic),
            ("symbols bound at start (BIND_NOW)", r"\(FLAGS\).*\bBIND_NOW\b", dynamic),
            ("relocations read-only after start (RELRO)", r"^\s*GNU_RELRO\b", headers),
            ("stack protector", r"\b__stack_chk_fail\b", imported),
            ("fortified functions (_FORTIFY_SOURCE)", r"\b__(?!stack_)\w+_chk\b", imported),
        ]:
            with self.subTest(what):
                self.assertTrue(re.search(pattern, text, re.MULTILINE), f"readelf shows no {what}")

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
            classes = window_class(TITLE, wd.program_process(driver))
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
        cls.root = os.path.join(cls.folder, "root")
        subprocess.run(["dpkg-deb", "--extract", cls.package, cls.root], check=True, capture_output=True)

    def field(self, name):
        return output(["dpkg-deb", "--field", self.package, name]).strip()

    def document(self, name):
        return os.path.join(self.root, "usr", "share", "doc", self.field("Package"), name)

    def test_the_package_holds_the_program_its_entries_icons_and_documents(self):
        listing = output(["dpkg-deb", "--contents", self.package])
        files = sorted(os.path.relpath(line.split()[-1], "./usr") for line in listing.splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, expected_files(self.field("Package"), cache_value(self.build, "APP_IDENTIFIER")))
        self.assertRegex(self.field("Version"), r"^\d+\.\d+\.\d+$")

    def test_lintian_finds_no_error_and_no_warning_but_those_of_a_placeholder_maintainer(self):
        run = subprocess.run(["lintian", "--allow-root", self.package], capture_output=True, text=True)
        tags = set(re.findall(r"^([EW]): \S+: (\S+)", run.stdout, re.MULTILINE))
        # A window program with no command-line options: its help is the help viewer's.
        expected = {("W", "no-manual-page")}
        # The Maintainer is a build setting whose default names no address; the changelog's
        # trailer names the same maintainer.
        placeholder = "<" not in self.field("Maintainer")
        if placeholder:
            expected |= {("E", "malformed-contact"), ("W", "syntax-error-in-debian-changelog")}
        self.assertEqual(sorted(tags), sorted(expected), run.stdout)
        # 2: lintian found an error; 1 would be a failure of lintian itself.
        self.assertEqual(run.returncode, 2 if placeholder else 0, run.stdout + run.stderr)

    def test_the_changelog_is_debians_and_its_last_entry_is_this_version_by_this_maintainer(self):
        with gzip.open(self.document("changelog.gz"), "rb") as f:
            text = f.read()
        changelog = os.path.join(self.folder, "changelog")
        with open(changelog, "wb") as f:
            f.write(text)
        entry = control_paragraphs(output(["dpkg-parsechangelog", "--file", changelog]))[0]
        maintainer = self.field("Maintainer")
        # A Maintainer setting without an address (the default) makes a trailer that names nobody.
        self.assertEqual((entry["Source"], entry["Version"], entry.get("Maintainer")),
                         (self.field("Package"), self.field("Version"), maintainer if "<" in maintainer else None))
        with open(self.document("changelog.gz"), "rb") as f:
            header = f.read(10)
        # Compressed as Debian compresses it: at the best level, with no file name or time.
        self.assertEqual((header[3], header[4:8], header[8]), (0, bytes(4), 2))

    def test_the_copyright_file_is_machine_readable_and_names_every_page_library(self):
        with open(self.document("copyright"), encoding="utf-8") as f:
            header, *paragraphs = control_paragraphs(f.read())
        self.assertEqual(header.get("Format"), COPYRIGHT_FORMAT)
        self.assertEqual(header.get("Upstream-Name"), self.field("Package"))
        files = [p for p in paragraphs if "Files" in p]
        texts = {p["License"] for p in paragraphs if "Files" not in p}
        named = {t.split("\n")[0] for t in texts if "\n" in t}
        self.assertEqual(len(named), len(texts), "a stand-alone License paragraph without its text")
        self.assertEqual(files[0]["Files"], "*")
        for p in files:
            with self.subTest(files=p["Files"]):
                self.assertTrue(p.get("Copyright"))
                licence = p.get("License", "")
                # A licence named only by its short name has its text in a paragraph of its own.
                self.assertTrue("\n" in licence or licence in named, licence)
        patterns = [pattern for p in files for pattern in p["Files"].split()]
        with open(os.path.join(SOURCE, "ui", "package-lock.json"), encoding="utf-8") as f:
            lock = json.load(f)["packages"]
        runtime = {key.rsplit("node_modules/", 1)[1] for key, entry in lock.items() if key and not entry.get("dev")}
        left_out = [pattern for _, group in NOT_BUILT_INTO_THE_PAGES for pattern in group]
        for package in sorted(runtime):
            with self.subTest(package=package):
                self.assertTrue(any(fnmatch.fnmatchcase(package, p) for p in left_out) or
                                any(fnmatch.fnmatchcase(f"ui/node_modules/{package}/package.json", p) for p in patterns),
                                "built into the pages but not named in the copyright file")
        for pattern in left_out:
            with self.subTest(left_out=pattern):
                self.assertTrue(any(fnmatch.fnmatchcase(package, pattern) for package in runtime), "no longer in the lock file")

    def test_the_software_centre_entry_is_valid_and_matches_the_desktop_entry_and_version(self):
        check = subprocess.run(["appstreamcli", "validate-tree", "--no-net", self.root], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        identifier = cache_value(self.build, "APP_IDENTIFIER")
        component = ET.parse(os.path.join(self.root, "usr", "share", "metainfo", identifier + ".metainfo.xml")).getroot()
        self.assertEqual((component.findtext("id"), component.findtext("launchable[@type='desktop-id']")),
                         (identifier, identifier + ".desktop"))
        self.assertEqual(component.find("releases/release").get("version"), self.field("Version"))

    def test_dependencies_are_the_linked_libraries_and_what_is_started_loaded_or_shown(self):
        alternatives = [{a.strip().split()[0] for a in d.split("|")} for d in self.field("Depends").split(",")]
        depends = [d.strip().split()[0] for d in self.field("Depends").split(",")]
        # Worked out from the binary: the window's libraries among them.
        for library in ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6"]:
            self.assertIn(library, depends)
        # Not linked, so named by hand: the help viewer and the SVG loader of the window icon.
        self.assertIn(subprocess.run(["dpkg-query", "-S", shutil.which(cache_value(self.build, "HELP_VIEWER"))],
                                     capture_output=True, text=True, check=True).stdout.split(":")[0], depends)
        self.assertIn("librsvg2-common", depends)
        # Without a Chinese font every text of the window is a row of boxes.
        self.assertIn({"fonts-noto-cjk", "fonts-wqy-microhei"}, alternatives)


if __name__ == "__main__":
    wd.run_tests(globals())
