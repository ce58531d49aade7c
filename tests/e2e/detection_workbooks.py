"""Generated client exports for the detection window test: for one balance layout, a balance sheet
with title lines above its header, an auxiliary balance, a journal with a posting date but no
year or month columns (second lines of a voucher carry neither date nor number), and an
auxiliary ledger with year, month and day columns but no posting date. Each comes with the
mapping that the page is expected to propose for it.
"""

import os

import openpyxl

BALANCE_LAYOUTS = ["余额分借贷两列", "余额以借贷列反应方向", "余额以正负反应借贷方向"]

# code, name, direction, opening, debit, credit (closing = opening + debit - credit, signed by direction)
ACCOUNTS = [
    ("1001", "库存现金", "借", 1000.0, 500.0, 300.0),
    ("1002", "银行存款", "借", 50000.0, 8000.0, 6000.0),
    ("1122", "应收账款", "借", 12000.0, 3000.0, 0.0),
    ("2202", "应付账款", "贷", 9000.0, 2000.0, 5000.0),
    ("6001", "主营业务收入", "贷", 0.0, 0.0, 3000.0),
]
# voucher number, day, summary, [(code, name, debit, credit)]
VOUCHERS = [
    (1, 5, "收到货款", [("1002", "银行存款", 3000.0, 0.0), ("1122", "应收账款", 0.0, 3000.0)]),
    (2, 9, "支付货款", [("2202", "应付账款", 2000.0, 0.0), ("1002", "银行存款", 0.0, 2000.0)]),
    (3, 18, "销售商品", [("1122", "应收账款", 3000.0, 0.0), ("6001", "主营业务收入", 0.0, 3000.0)]),
]
CUSTOMER = ("C001", "甲公司")


def closing(direction, opening, debit, credit):
    return opening + debit - credit if direction == "借" else opening - debit + credit


def balance_sheet(layout):
    """Rows of a 科目余额表 with two title lines above the header, and the expected mapping."""
    title = [["科目余额表"], ["编制单位：测试公司", None, None, "2023年1月"]]
    if layout == "余额分借贷两列":
        header = ["科目编号", "科目名称", "方向", "期初余额", None, "本期发生额", None, "期末余额", None]
        sub = [None, None, None, "借方", "贷方", "借方", "贷方", "借方", "贷方"]
        titles = ["科目编号", "科目名称", "借贷方向", "期初余额借方数", "期初余额贷方数", "借方发生额", "贷方发生额",
                  "期末余额借方数", "期末余额贷方数"]

        def row(a):
            code, name, d, o, dr, cr = a
            c = closing(d, o, dr, cr)
            return [code, name, d, o if d == "借" else 0, o if d == "贷" else 0, dr, cr, c if d == "借" else 0,
                    c if d == "贷" else 0]
        head = [header, sub]
    elif layout == "余额以借贷列反应方向":
        header = ["科目编号", "科目名称", "借贷方向", "期初方向", "期初余额", "借方发生额", "贷方发生额", "期末方向",
                  "期末余额"]
        titles = ["科目编号", "科目名称", "借贷方向", "期初方向", "期初余额", "借方发生额", "贷方发生额", "期末方向",
                  "期末余额"]

        def row(a):
            code, name, d, o, dr, cr = a
            return [code, name, d, d, o, dr, cr, d, closing(d, o, dr, cr)]
        head = [header]
    else:
        header = ["科目编号", "科目名称", "借贷方向", "期初余额", "本期发生额", None, "期末余额"]
        titles = ["科目编号", "科目名称", "借贷方向", "期初数", "借方发生额", "贷方发生额", "期末数"]

        def row(a):
            code, name, d, o, dr, cr = a
            sign = 1 if d == "借" else -1
            return [code, name, d, sign * o, dr, cr, sign * closing(d, o, dr, cr)]
        head = [header]
    rows = title + head + [row(a) for a in ACCOUNTS] + [["合计"]]
    before = len(title) + len(head)
    return rows, titles, {"before_num": before, "after_num": 1}


def auxiliary_sheet(layout):
    """Rows of a 辅助科目余额表 (header in row 0) and the expected mapping."""
    lead = ["科目编号", "科目名称", "核算项目编号", "核算项目名称"]
    lead_titles = ["科目编号", "科目名称", "核算项目编号", "核算项目名称"]
    accounts = [a for a in ACCOUNTS if a[0] in ("1122", "2202")]
    if layout == "余额分借贷两列":
        header = lead + ["期初借方余额", "期初贷方余额", "本期借方发生额", "本期贷方发生额", "期末借方余额", "期末贷方余额"]
        titles = lead_titles + ["期初借方", "期初贷方", "借方发生额", "贷方发生额", "期末借方", "期末贷方"]

        def row(a):
            code, name, d, o, dr, cr = a
            c = closing(d, o, dr, cr)
            return [code, name, *CUSTOMER, o if d == "借" else 0, o if d == "贷" else 0, dr, cr, c if d == "借" else 0,
                    c if d == "贷" else 0]
    elif layout == "余额以借贷列反应方向":
        header = lead + ["期初方向", "期初余额", "借方发生额", "贷方发生额", "期末方向", "期末余额"]
        titles = lead_titles + ["期初方向", "期初数", "借方发生额", "贷方发生额", "期末方向", "期末数"]

        def row(a):
            code, name, d, o, dr, cr = a
            return [code, name, *CUSTOMER, d, o, dr, cr, d, closing(d, o, dr, cr)]
    else:
        header = lead + ["期初余额", "本期发生额", None, "期末余额"]
        titles = lead_titles + ["期初数", "借方发生额", "贷方发生额", "期末数"]

        def row(a):
            code, name, d, o, dr, cr = a
            sign = 1 if d == "借" else -1
            return [code, name, *CUSTOMER, sign * o, dr, cr, sign * closing(d, o, dr, cr)]
    rows = [header] + [row(a) for a in accounts]
    return rows, titles, {"before_num": 1, "after_num": 0}


def journal_sheet():
    """序时账 with a title line, a posting date and no year or month columns."""
    header = ["日期", "凭证编号", "摘要", "科目编号", "科目名称", "借方金额", "贷方金额"]
    rows = [["序时账"], header]
    for number, day, summary, lines in VOUCHERS:
        for i, (code, name, dr, cr) in enumerate(lines):
            first = i == 0
            # The first voucher's second line keeps its date: the year is read two rows below the header.
            dated = first or number == 1
            rows.append([f"2023-01-{day:02d}" if dated else None, number if first else None, summary, code, name, dr, cr])
    rows.append([None, None, "合计", None, None, 8000.0, 8000.0])
    titles = ["记账时间", "凭证编号", "业务说明", "科目编号", "科目名称", "借方发生额", "贷方发生额"]
    return rows, titles, {"year": 2023, "before_num": 2, "after_num": 1}


def subsidiary_sheet():
    """辅助明细账 with year, month and day columns and no posting date."""
    header = ["会计年", "会计月", "日", "凭证编号", "摘要", "科目编号", "科目名称", "核算项目ID", "核算项目名称", "借方金额",
              "贷方金额"]
    rows = [header]
    for number, day, summary, lines in VOUCHERS:
        for code, name, dr, cr in lines:
            if code in ("1122", "2202"):
                rows.append([2023, 1, day, number, summary, code, name, *CUSTOMER, dr, cr])
    titles = ["会计年", "会计月", "会计日", "凭证编号", "业务说明", "科目编号", "科目名称", "核算项目ID", "核算项目名称",
              "借方发生额", "贷方发生额"]
    return rows, titles, {"year": 2023, "before_num": 1, "after_num": 0}


SHEETS = {
    "科目余额表": ("余额表.xlsx", balance_sheet),
    "辅助科目余额表": ("辅助余额表.xlsx", auxiliary_sheet),
    "序时账": ("序时账.xlsx", lambda layout: journal_sheet()),
    "辅助明细账": ("辅助明细账.xlsx", lambda layout: subsidiary_sheet()),
}


def write(path, rows, sheet_name="Sheet1"):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = sheet_name
    for row in rows:
        sheet.append(row)
    book.save(path)


def write_folder(folder, layout):
    """Writes the four workbooks; answers {sheet type: (path, expected titles, expected clearing)}."""
    os.makedirs(folder, exist_ok=True)
    expected = {}
    for sheet_type, (name, build) in SHEETS.items():
        rows, titles, clearing = build(layout)
        path = os.path.join(folder, name)
        write(path, rows)
        expected[sheet_type] = (path, titles, clearing)
    return expected


# Sheets longer than the rows a mapping page gets with the sheet (its first and last 1000): what
# detection needs lies among the rows the page does not have.
LARGE_BALANCE_HEADER = ["科目编号", "科目名称", "借贷方向", "期初余额", "借方发生额", "贷方发生额", "期末余额"]
LARGE_BALANCE_TITLES = ["科目编号", "科目名称", "借贷方向", "期初数", "借方发生额", "贷方发生额", "期末数"]  # 余额以正负反应借贷方向
LARGE_JOURNAL_HEADER = ["日期", "凭证编号", "摘要", "科目编号", "科目名称", "借方金额", "贷方金额"]
LARGE_JOURNAL_TITLES = ["记账时间", "凭证编号", "业务说明", "科目编号", "科目名称", "借方发生额", "贷方发生额"]


def codes_then_notes():
    """科目余额表: 1,500 account rows, then 1,500 rows holding only a note."""
    rows = [LARGE_BALANCE_HEADER]
    rows += [[str(100100 + i), f"科目{i}", "借", 1.0, 1.0, 1.0, 1.0] for i in range(1500)]
    rows += [["注：本表金额单位为元"] for _ in range(1500)]
    return rows, LARGE_BALANCE_TITLES, {"before_num": 1, "after_num": 1500}


def journal_line(i):
    return [f"2023-{1 + i % 12:02d}-{1 + i % 28:02d}", i // 2 + 1, "收到货款", "1002" if i % 2 else "1122", "科目", 10.0, 0.0]


def header_at_998():
    """序时账 of 4,000 rows whose header is row 998, below page after page of title lines."""
    rows = [[f"序时账 第{r // 40 + 1}页"] for r in range(998)] + [LARGE_JOURNAL_HEADER]
    rows += [journal_line(i) for i in range(4000 - len(rows))]
    return rows, LARGE_JOURNAL_TITLES, {"year": 2023, "before_num": 999, "after_num": 0}


def header_below_the_first_rows():
    """辅助明细账 whose header is row 2,500, with a total line at its end."""
    rows = [["说明"] for _ in range(2500)] + [LARGE_JOURNAL_HEADER]
    rows += [journal_line(i) for i in range(2000)] + [[None, None, "合计", None, None, 20000.0, 0.0]]
    return rows, LARGE_JOURNAL_TITLES, {"year": 2023, "before_num": 2501, "after_num": 1}


LARGE_SHEETS = {
    "codes then notes": ("科目余额表", codes_then_notes),
    "header at row 998": ("序时账", header_at_998),
    "header below the first rows": ("辅助明细账", header_below_the_first_rows),
}
