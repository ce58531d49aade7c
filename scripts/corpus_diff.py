#!/usr/bin/python3
"""Differential check of our workbook readers against reference readers on the corpus.

    /usr/bin/python3 scripts/corpus_diff.py [--bench build/bench/bench_read] [--corpus ../shared/corpus]
                                            [--details N] [--only .xlsx] [files...]

For every workbook the sheets are read by our reader (bench_read --sheets / --json, the JSON
grid the page receives) and by the reference reader of its format, turned into the same grid
form (dates as "%Y-%m-%d" by the grid's serial rule, errors as "Error: #N/A", ...), and
compared cell for cell. Each format has its own reference function (reference_xlsx,
reference_xls); a format without one is only checked for clean failures.

Prints how many files agree, how many differ and why, how many fail with a clear message, and
any crash or hang of our reader.
"""
import argparse
import collections
import datetime
import json
import math
import os
import subprocess
import sys
import tempfile

TIMEOUT_SECONDS = 60
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# ---------------------------------------------------------------- the grid form of a value

def date_text(serial):
    """The grid's date rule: 1900-01-01 plus trunc(serial - 2) days."""
    days = 0 if math.isnan(serial) else math.trunc(serial - 2)
    return (datetime.date(1900, 1, 1) + datetime.timedelta(days=days)).isoformat()


def used_range(cells):
    """cells: {(row, col): value} without None values -> list of rows over the used range."""
    if not cells:
        return []
    rows = [r for r, _ in cells]
    cols = [c for _, c in cells]
    r0, r1, c0, c1 = min(rows), max(rows), min(cols), max(cols)
    return [[cells.get((r, c)) for c in range(c0, c1 + 1)] for r in range(r0, r1 + 1)]


# ---------------------------------------------------------------- our reader

def ours_sheets(bench, path):
    """(sheet names, None) or (None, error text) or raises on crash/hang."""
    run = subprocess.run([bench, path, "--sheets"], capture_output=True, timeout=TIMEOUT_SECONDS)
    if run.returncode < 0:
        raise RuntimeError(f"crashed with signal {-run.returncode}")
    if run.returncode != 0:
        return None, run.stderr.decode("utf-8", "replace").strip()
    return [s["name"] for s in json.loads(run.stdout)], None


def ours_grid(bench, path, sheet):
    """(grid, None) or (None, error text) or raises on crash/hang."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run = subprocess.run([bench, path, sheet, "--json", out.name], capture_output=True, timeout=TIMEOUT_SECONDS)
        if run.returncode < 0:
            raise RuntimeError(f"crashed with signal {-run.returncode}")
        if run.returncode != 0:
            return None, run.stderr.decode("utf-8", "replace").strip()
        with open(out.name, "rb") as f:
            return json.load(f), None


# ---------------------------------------------------------------- reference readers, one per format

def reference_xlsx(path):
    """{sheet name: grid} read by openpyxl (read-only, cached values), or raises."""
    import openpyxl
    from openpyxl.utils.datetime import to_excel

    book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    grids = {}
    try:
        for name in book.sheetnames:
            sheet = book[name]
            if not hasattr(sheet, "iter_rows"):  # chart sheets hold no cells
                grids[name] = []
                continue
            cells = {}
            if hasattr(sheet, "reset_dimensions"):
                sheet.reset_dimensions()
            for row in sheet.iter_rows():
                for cell in row:
                    value = getattr(cell, "value", None)
                    if value is None or not hasattr(cell, "row"):
                        continue
                    if getattr(cell, "data_type", None) == "e":
                        value = "Error: " + str(value)
                    elif isinstance(value, (datetime.datetime, datetime.date, datetime.time, datetime.timedelta)):
                        value = date_text(float(to_excel(value)))
                    cells[(cell.row, cell.column)] = value
            grids[sheet.title] = used_range(cells)
    finally:
        book.close()
    return grids


XLS_ERRORS = {0x00: "#NULL!", 0x07: "#DIV/0!", 0x0F: "#VALUE!", 0x17: "#REF!", 0x1D: "#NAME?",
              0x24: "#NUM!", 0x2A: "#N/A", 0x2B: "#DATA!"}


def reference_xls(path):
    """{sheet name: grid} read by xlrd 1.2 (worksheets, cached formula results), or raises."""
    import xlrd

    with open(os.devnull, "w") as quiet:  # xlrd's own warnings
        book = xlrd.open_workbook(path, logfile=quiet)
    grids = {}
    for sheet in book.sheets():
        cells = {}
        for r in range(sheet.nrows):
            for c, cell in enumerate(sheet.row(r)):
                kind, value = cell.ctype, cell.value
                if kind in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                if kind == xlrd.XL_CELL_NUMBER:
                    value = float(value)
                elif kind == xlrd.XL_CELL_DATE:
                    # xlrd gives the serial of the workbook's own date system.
                    value = date_text(value + (1462 if book.datemode == 1 else 0))
                elif kind == xlrd.XL_CELL_BOOLEAN:
                    value = bool(value)
                elif kind == xlrd.XL_CELL_ERROR:
                    value = "Error: " + XLS_ERRORS.get(value, "#VALUE!")
                cells[(r, c)] = value
        grids[sheet.name] = used_range(cells)
    return grids


REFERENCES = {".xlsx": reference_xlsx, ".xlsm": reference_xlsx, ".xls": reference_xls}
# References with one number type: our integer cells (xls RK integers) against their floats
# are no difference.
UNTYPED_NUMBERS = {".xls"}


# ---------------------------------------------------------------- comparison

def same_value(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    return a == b


def compare(ours, ref):
    """A list of (reason, detail) for the differences of two grids; empty when they agree."""
    if len(ours) != len(ref) or (ours and len(ours[0]) != len(ref[0])):
        shape = lambda g: f"{len(g)}x{len(g[0]) if g else 0}"
        return [("used range differs", f"ours {shape(ours)}, reference {shape(ref)}")]
    found = []
    for r, (row_a, row_b) in enumerate(zip(ours, ref)):
        for c, (a, b) in enumerate(zip(row_a, row_b)):
            if same_value(a, b):
                continue
            if isinstance(a, str) and isinstance(b, str) and b.startswith("18") and b < "1900-03-01":
                reason = "date before 1900-03-01 (grid's serial rule vs the calendar)"
            elif isinstance(a, str) and isinstance(b, str) and "_x" in b and "_x" not in a:
                reason = "reference keeps _xHHHH_ escapes undecoded"
            elif isinstance(a, str) and isinstance(b, str) and len(a) >= 10 and a[:10] == b and "T" in a:
                reason = "ISO date cell (t=\"d\") given as its text"
            elif isinstance(a, str) and len(a) == 10 and a[4] == "-" and isinstance(b, (int, float)):
                reason = "reference misses a date format"
            elif isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool) and a == b:
                reason = "integer versus float"
            else:
                reason = "value differs"
            found.append((reason, f"row {r} col {c}: ours {a!r}, reference {b!r}"))
    return found


# ---------------------------------------------------------------- the run

def workbook_paths(corpus):
    for folder, _, files in os.walk(corpus):
        for name in sorted(files):
            if os.path.splitext(name)[1].lower() in REFERENCES:
                yield os.path.join(folder, name)


def reference_status(reference, path):
    if reference is None:
        return ""
    try:
        grids = reference(path)
    except Exception as failure:
        return f"  (reference fails too: {type(failure).__name__})"
    return f"  (REFERENCE READS IT: {len(grids)} sheets)"


def check(bench, path, tally, details):
    rel = os.path.relpath(path)
    ext = os.path.splitext(path)[1].lower()
    reference = REFERENCES.get(ext)  # a file named on the command line may have none
    try:
        names, error = ours_sheets(bench, path)
        if names is None:
            tally["refused"].append((rel, error + reference_status(reference, path)))
            return
        grids = {}
        for name in names:
            grids[name] = ours_grid(bench, path, name)
    except subprocess.TimeoutExpired:
        tally["hang"].append((rel, f"no answer within {TIMEOUT_SECONDS} s"))
        return
    except RuntimeError as crash:
        tally["crash"].append((rel, str(crash)))
        return

    if reference is None:
        tally["no reference"].append((rel, ""))
        return
    try:
        expected = reference(path)
    except Exception as failure:  # the reference reader's own failure
        refused = [f"[{name}] {error}" for name, (grid, error) in grids.items() if grid is None]
        if refused:
            tally["refused"].append((rel, "; ".join(refused) + f"  (reference fails too: {type(failure).__name__})"))
        else:
            tally["reference failed"].append((rel, f"{type(failure).__name__}: {failure}"))
        return

    problems = []
    for name, (grid, error) in grids.items():
        if grid is None:
            problems.append(("sheet refused by us", f"[{name}] {error}"))
        elif name not in expected:
            problems.append(("sheet unknown to reference", f"[{name}]"))
        else:
            problems += [(reason, f"[{name}] {detail}") for reason, detail in compare(grid, expected[name])]
    if ext in UNTYPED_NUMBERS:
        problems = [p for p in problems if p[0] != "integer versus float"]
    if not problems:
        tally["agree"].append((rel, ""))
        return
    reasons = collections.Counter(reason for reason, _ in problems)
    summary = ", ".join(f"{reason} x{count}" for reason, count in reasons.most_common())
    tally["differ"].append((rel, summary + "".join("\n      " + detail for _, detail in problems[:details])))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "bench_read"))
    parser.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"))
    parser.add_argument("--details", type=int, default=3, help="differing cells shown per file")
    parser.add_argument("--only", choices=sorted(REFERENCES), help="check only workbooks of this extension")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    paths = args.files or list(workbook_paths(args.corpus))
    if args.only:
        paths = [p for p in paths if os.path.splitext(p)[1].lower() == args.only]
    tally = collections.defaultdict(list)
    for path in paths:
        check(args.bench, path, tally, args.details)

    order = ["agree", "differ", "refused", "reference failed", "no reference", "crash", "hang"]
    for kind in order:
        if kind in ("agree", "no reference"):
            continue
        for rel, text in tally[kind]:
            print(f"{kind}: {rel}: {text}")
    print()
    print(f"{len(paths)} workbooks: " + ", ".join(f"{len(tally[k])} {k}" for k in order))
    return 1 if tally["crash"] or tally["hang"] else 0


if __name__ == "__main__":
    sys.exit(main())
