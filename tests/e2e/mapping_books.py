"""Small workbooks of the four kinds as clients export them, what a user picks for their columns,
and how the import workbook is read back (rows and amount sums per table)."""

import datetime

import openpyxl

LAYOUTS = ["余额分借贷两列", "余额以借贷列反应方向", "余额以正负反应借贷方向"]

# Accounts of the sample company: code, name, side, opening, debit, credit (closing follows).
ACCOUNTS = [
    ("1001", "库存现金", "借", 100, 0, 30),
    ("1002", "银行存款", "借", 1000, 500, 100),
    ("1122", "应收账款", "借", 800, 600, 500),
    ("2202", "应付账款", "贷", 400, 100, 0),
    ("6001", "主营业务收入", "贷", 0, 0, 600),
    ("6602", "管理费用", "借", 0, 30, 0),
]


def closing(side, opening, debit, credit):
    return opening + debit - credit if side == "借" else opening + credit - debit


def balance_sheet(layout):
    """Rows of a 科目余额表 in the layout, the titles a user picks, and the fields set."""
    if layout == "余额分借贷两列":
        rows = [["科目余额表", None, None, None, None, None, None, None, None],
                ["科目编号", "科目名称", "期初借方", "期初贷方", "本期借方", "本期贷方", "期末借方", "期末贷方", "备注"]]
        for code, name, side, o, d, c in ACCOUNTS:
            e = closing(side, o, d, c)
            rows.append([code, name, o if side == "借" else 0, o if side == "贷" else 0, d, c,
                         e if side == "借" else 0, e if side == "贷" else 0, ""])
        rows.append([None, "合计", 1900, 400, 1230, 1230, 1770, 900, None])
        titles = ["科目编号", "科目名称", "期初余额借方数", "期初余额贷方数", "借方发生额", "贷方发生额",
                  "期末余额借方数", "期末余额贷方数", "不适用"]
        # No direction column: the custom direction table supplies it.
        return rows, titles, {"剔除前多少行": 2, "剔除后多少行": 1}, True
    if layout == "余额以借贷列反应方向":
        rows = [["科目代码", "科目名称", "方向", "年初方向", "年初余额", "借方金额", "贷方金额", "期末方向", "期末余额"]]
        for code, name, side, o, d, c in ACCOUNTS:
            rows.append([code, name, side, side, o, d, c, side, closing(side, o, d, c)])
        titles = ["科目编号", "科目名称", "借贷方向", "期初方向", "期初余额", "借方发生额", "贷方发生额", "期末方向", "期末余额"]
        return rows, titles, {"剔除前多少行": 1, "剔除后多少行": 0}, False
    rows = [["编码", "名称", "方向", "期初", "借方", "贷方", "期末"]]
    for code, name, side, o, d, c in ACCOUNTS:
        sign = 1 if side == "借" else -1
        rows.append([code, name, side, sign * o, d, c, sign * closing(side, o, d, c)])
    titles = ["科目编号", "科目名称", "借贷方向", "期初数", "借方发生额", "贷方发生额", "期末数"]
    return rows, titles, {"剔除前多少行": 1, "剔除后多少行": 0}, False


# Auxiliary items: account, item code, item name, side, opening, debit, credit.
ITEMS = [
    ("1122", "C001", "甲公司", "借", 500, 600, 300),
    ("1122", "C002", "乙公司", "借", 300, 0, 200),
    ("2202", "S001", "丙公司", "贷", 400, 100, 0),
]


def auxiliary_sheet(layout):
    names = {code: name for code, name, *_ in ACCOUNTS}
    if layout == "余额分借贷两列":
        rows = [["科目编号", "科目名称", "项目编号", "项目名称", "方向", "期初借", "期初贷", "借方", "贷方", "期末借", "期末贷"]]
        for code, item, name, side, o, d, c in ITEMS:
            e = closing(side, o, d, c)
            rows.append([code, names[code], item, name, side, o if side == "借" else 0, o if side == "贷" else 0, d, c,
                         e if side == "借" else 0, e if side == "贷" else 0])
        titles = ["科目编号", "科目名称", "核算项目编号", "核算项目名称", "借贷方向", "期初借方", "期初贷方", "借方发生额",
                  "贷方发生额", "期末借方", "期末贷方"]
    elif layout == "余额以借贷列反应方向":
        rows = [["科目编号", "科目名称", "项目编号", "项目名称", "期初方向", "期初余额", "借方", "贷方", "期末方向", "期末余额"]]
        for code, item, name, side, o, d, c in ITEMS:
            rows.append([code, names[code], item, name, side, o, d, c, side, closing(side, o, d, c)])
        titles = ["科目编号", "科目名称", "核算项目编号", "核算项目名称", "期初方向", "期初数", "借方发生额", "贷方发生额",
                  "期末方向", "期末数"]
    else:
        rows = [["科目编号", "科目名称", "项目编号", "项目名称", "期初", "借方", "贷方", "期末"]]
        for code, item, name, side, o, d, c in ITEMS:
            sign = 1 if side == "借" else -1
            rows.append([code, names[code], item, name, sign * o, d, c, sign * closing(side, o, d, c)])
        titles = ["科目编号", "科目名称", "核算项目编号", "核算项目名称", "期初数", "借方发生额", "贷方发生额", "期末数"]
    return rows, titles, {"剔除前多少行": 1, "核算项目类型编号": "2000", "核算项目类型名称": "客户"}


# Vouchers: date, number, summary, lines of (code, debit, credit, item).
VOUCHERS = [
    (datetime.date(2024, 1, 3), 1, "报销差旅费", [("6602", 30, 0, None), ("1001", 0, 30, None)]),
    (datetime.date(2024, 1, 5), 2, "收到货款", [("1002", 500, 0, None), ("1122", 0, 500, ("C001", "甲公司"))]),
    (datetime.date(2024, 1, 8), 3, "支付货款", [("2202", 100, 0, ("S001", "丙公司")), ("1002", 0, 100, None)]),
    (datetime.date(2024, 1, 20), 4, "销售商品", [("1122", 600, 0, ("C001", "甲公司")), ("6001", 0, 600, None)]),
    # Dropped by the keyword the user sets.
    (datetime.date(2024, 1, 25), 5, "作废凭证", [("6602", 1, 0, None), ("1001", 0, 1, None)]),
]


def journal_sheet():
    names = {code: name for code, name, *_ in ACCOUNTS}
    rows = [["日期", "年", "月", "凭证字", "凭证号", "摘要", "科目编码", "科目名称", "借方", "贷方"]]
    for date, number, summary, lines in VOUCHERS:
        for code, debit, credit, _ in lines:
            rows.append([date, 2024, 1, "记", number, summary, code, names[code], debit, credit])
    titles = ["记账时间", "会计年", "会计月", "凭证种类", "凭证编号", "业务说明", "科目编号", "科目名称", "借方发生额", "贷方发生额"]
    return rows, titles, {"会计年度": 2024, "剔除前多少行": 1}, ("业务说明", "作废")


def detail_sheet():
    """Without year and month columns: the page derives them from the posting date."""
    names = {code: name for code, name, *_ in ACCOUNTS}
    rows = [["日期", "凭证字", "凭证号", "摘要", "科目编码", "科目名称", "项目ID", "项目名称", "借方", "贷方"]]
    for date, number, summary, lines in VOUCHERS[:4]:
        for code, debit, credit, item in lines:
            if item:
                rows.append([date.isoformat(), "记", number, summary, code, names[code], item[0], item[1], debit, credit])
    titles = ["记账时间", "凭证种类", "凭证编号", "业务说明", "科目编号", "科目名称", "核算项目ID", "核算项目名称",
              "借方发生额", "贷方发生额"]
    return rows, titles, {"会计年度": 2024, "剔除前多少行": 1, "核算项目类型编号": "2000", "核算项目类型名称": "客户"}


def write_book(path, rows, sheet="数据"):
    book = openpyxl.Workbook()
    book.active.title = sheet
    for row in rows:
        book.active.append(row)
    book.save(path)


# Output sheets: first data row 5; the column that every written row fills; amount columns by title.
OUT_FIRST_ROW = 5
OUT_SHEETS = {
    "科目余额表": ("科目余额表-1", 2),
    "序时账": ("凭证表-1", 9),
    "辅助科目余额表": ("核算项目余额表-1", 1),
    "辅助明细账": ("核算项目明细表-1", 9),
}
OUT_AMOUNTS = {
    ("科目余额表", "余额分借贷两列"): {"期初余额借方数": 5, "期初余额贷方数": 6, "借方发生额": 7, "贷方发生额": 8,
                                      "期末余额借方数": 10, "期末余额贷方数": 11},
    ("科目余额表", "余额以借贷列反应方向"): {"期初余额": 6, "借方发生额": 7, "贷方发生额": 8, "期末余额": 10},
    ("科目余额表", "余额以正负反应借贷方向"): {"期初数": 5, "借方发生额": 6, "贷方发生额": 7, "期末数": 8},
    ("辅助科目余额表", "余额分借贷两列"): {"期初借方": 8, "期初贷方": 9, "借方发生额": 11, "贷方发生额": 12,
                                          "期末借方": 13, "期末贷方": 14},
    ("辅助科目余额表", "余额以借贷列反应方向"): {"借方发生额": 12, "贷方发生额": 13},
    ("辅助科目余额表", "余额以正负反应借贷方向"): {"期初数": 8, "借方发生额": 9, "贷方发生额": 10, "期末数": 11},
    ("序时账", None): {"借方发生额": 11, "贷方发生额": 12},
    ("辅助明细账", None): {"借方发生额": 16, "贷方发生额": 17},
}


def expected_table(rows, titles, skip_top, skip_bottom=0, drop=None):
    """Rows the cleaning keeps and the sum of each amount column, from the source rows."""
    kept = rows[skip_top:len(rows) - skip_bottom]
    if drop:
        column, word = drop
        index = titles.index(column)
        kept = [r for r in kept if word not in str(r[index])]
    number = lambda v: isinstance(v, (int, float)) and not isinstance(v, bool)  # noqa: E731
    sums = {t: round(sum(r[i] for r in kept if number(r[i])), 2) for i, t in enumerate(titles)}
    return len(kept), sums


def read_output(path, sheet_type, layout):
    book = openpyxl.load_workbook(path, keep_vba=path.endswith(".xlsm"), data_only=True)
    title, key_column = OUT_SHEETS[sheet_type]
    sheet = book[title]
    count = 0
    while sheet.cell(OUT_FIRST_ROW + count, key_column).value not in (None, ""):
        count += 1
    columns = OUT_AMOUNTS.get((sheet_type, layout)) or OUT_AMOUNTS[(sheet_type, None)]
    sums = {name: round(sum(float(sheet.cell(OUT_FIRST_ROW + r, c).value or 0) for r in range(count)), 2)
            for name, c in columns.items()}
    return count, sums
