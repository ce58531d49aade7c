// Cell mapping of the xlsx reader: what each kind of <c> element becomes, and where.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "workbook/workbook.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "xlsx_fixture.h"

namespace {

using workbook::Cell;
using workbook::CellKind;
using workbook::ErrorValue;
using workbook::Sheet;
using xlsx_fixture::Book;
using xlsx_fixture::read_data;
using xlsx_fixture::grid;
using xlsx_fixture::show;

// The single cell of a sheet holding one value.
std::string single(const std::string& cell_xml, Book book = {}) {
  // Checks what the xlsx reader makes of each kind of cell element: integers and doubles, shared
  // and inline strings, booleans, errors, non-finite numbers and dates chosen by the number
  // format, and where cells land when references are missing or rows come out of order. single
  // reads a one-row sheet through read_data and shows its only cell, giving "empty" for a sheet
  // with no value and "error: ..." for a failed read. Later tests open whole books through
  // open_xlsx or XlsxWorkbook to cover the row limit, the read in pieces on several threads, and
  // the sheet list with hidden sheets.
  auto sheet = read_data("single.xlsx", "<row r=\"1\">" + cell_xml + "</row>", book);
  if (!sheet) return "error: " + sheet.error();
  // A cell with only a style, or with no value, leaves the sheet empty rather than holding a blank
  // cell.
  if (sheet->empty()) return "empty";
  // A non-fatal check; the first cell is still shown if more than one came back.
  EXPECT_EQ(sheet->cells.size(), 1u) << cell_xml;
  return show(*sheet, sheet->cells[0]);
}

TEST(XlsxCells, ValueKinds) {
  // Eight shared strings, indexed 0 to 7 by the t="s" cases below.
  Book book;
  book.shared_strings = xlsx_fixture::shared_strings({
      "<t>plain</t>",
      "<r><rPr><b/></rPr><t>rich </t></r><r><t xml:space=\"preserve\">runs</t></r>",
      "<t>東京</t><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh>",
      "<t>a_x000D_b_x005F_x000D_</t>",
      "<t>&lt;&amp;&#x4E2D;&#25991;</t>",
      "<t>_xD83D__xDE00_</t>",
      "<r><t>ID_x</t></r><r><t>1234_ok</t></r>",
      "<t>in</t><o:t xmlns:o=\"urn:other\">out</o:t><ext><t>hidden</t></ext><r><t>_x0041_</t></r>",
  });
  // Integers within int64 stay i:; one past 9223372036854775807 becomes a double; a decimal point
  // or exponent gives f: even for a whole value, as 42.0 gives f:42.
  const struct {
    const char* xml;
    const char* expected;
  } cases[] = {
      {"<c r=\"A1\"><v>42</v></c>", "i:42"},
      {"<c r=\"A1\" t=\"n\"><v>-7</v></c>", "i:-7"},
      {"<c r=\"A1\"><v>42.0</v></c>", "f:42"},
      {"<c r=\"A1\"><v>1.5</v></c>", "f:1.5"},
      {"<c r=\"A1\"><v>1E3</v></c>", "f:1000"},
      {"<c r=\"A1\"><v>9223372036854775807</v></c>", "i:9223372036854775807"},
      {"<c r=\"A1\"><v>9223372036854775808</v></c>", "f:9.223372036854776e+18"},
      {"<c r=\"A1\" t=\"s\"><v>0</v></c>", "s:plain"},
      {"<c r=\"A1\" t=\"s\"><v>1</v></c>", "s:rich runs"},
      {"<c r=\"A1\" t=\"s\"><v>2</v></c>", "s:東京"},
      {"<c r=\"A1\" t=\"s\"><v>3</v></c>", "s:a\rb_x000D_"},
      {"<c r=\"A1\" t=\"s\"><v>4</v></c>", "s:<&中文"},
      {"<c r=\"A1\" t=\"s\"><v>5</v></c>", "s:\xF0\x9F\x98\x80"},
      // Each <t> decoded on its own, and only the string's own <t> and its runs' count.
      {"<c r=\"A1\" t=\"s\"><v>6</v></c>", "s:ID_x1234_ok"},
      {"<c r=\"A1\" t=\"s\"><v>7</v></c>", "s:inA"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><r><t>ID_x</t></r><r><t>1234_ok</t></r></is></c>", "s:ID_x1234_ok"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>_x0041_</t><r><t>_x0042</t></r><r><t>_</t></r></is></c>", "s:A_x0042_"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>in</t><o:t xmlns:o=\"urn:other\">out</o:t><ext><t>hidden</t></ext>"
       "<r><t>a</t><x><t>no</t></x></r><r><t xmlns=\"urn:other\">no</t></r><o:r xmlns:o=\"urn:other\"><t>no</t></o:r></is></c>",
       "s:ina"},
      {"<c r=\"A1\" t=\"inlineStr\"><x:is xmlns:x=\"urn:x\"><x:t>p</x:t><x:r><x:t>q</x:t></x:r><t>no</t></x:is></c>", "s:pq"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>inline</t></is></c>", "s:inline"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r><rPh><t>x</t></rPh></is></c>", "s:inline"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>x_x000A_y</t></is></c>", "s:x\ny"},
      {"<c r=\"A1\" t=\"str\"><f>A2&amp;\"x\"</f><v>result</v></c>", "s:result"},
      {"<c r=\"A1\" t=\"str\"><f>\"\"</f><v></v></c>", "s:"},  // a formula whose result is ""
      {"<c r=\"A1\" t=\"str\"><f>\"\"</f><v/></c>", "s:"},
      {"<c r=\"A1\" t=\"d\"><v></v></c>", "empty"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t></t></is></c>", "s:"},
      {"<c r=\"A1\"><f>1+1</f><v>2</v></c>", "i:2"},
      {"<c r=\"A1\" t=\"b\"><v>1</v></c>", "b:1"},
      {"<c r=\"A1\" t=\"b\"><f>FALSE()</f><v>0</v></c>", "b:0"},
      {"<c r=\"A1\" t=\"e\"><v>#N/A</v></c>", "e:#N/A"},
      {"<c r=\"A1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>", "e:#DIV/0!"},
      {"<c r=\"A1\" t=\"e\"><v>#GETTING_DATA</v></c>", "e:#DATA!"},
      {"<c r=\"A1\" t=\"d\"><v>2024-01-31T10:00:00</v></c>", "s:2024-01-31T10:00:00"},
      {"<c r=\"A1\" s=\"0\"/>", "empty"},
      {"<c r=\"A1\"><f>A2</f></c>", "empty"},
      {"<c r=\"A1\" t=\"s\"/>", "empty"},
  };
  // Every case runs against the same book, so the string indices refer to the table above.
  for (const auto& c : cases) EXPECT_EQ(single(c.xml, book), c.expected) << c.xml;
}

TEST(XlsxCells, NumbersThatAreNotFiniteAreTheNumErrorAsInXls) {
  // What strtod takes for NaN or an infinity is no number the grid can hold: the xls reader
  // gives #NUM! for the same values, and so does this one, whichever way the cell is read.
  Book book;
  // xf 1 uses built-in format 14, a date, so only cells with s="1" read as dates here.
  book.styles = xlsx_fixture::styles({0, 14});
  const struct {
    const char* value;
    const char* expected;
  } values[] = {
      {"NaN", "e:#NUM!"}, {"nan", "e:#NUM!"}, {"-nan", "e:#NUM!"}, {"nan(1)", "e:#NUM!"},
      {"INF", "e:#NUM!"}, {"-INF", "e:#NUM!"}, {"+INF", "e:#NUM!"}, {"inf", "e:#NUM!"},
      {"Infinity", "e:#NUM!"}, {"-infinity", "e:#NUM!"}, {" INF ", "e:#NUM!"},
      {"1E999", "e:#NUM!"}, {"-1.5e400", "e:#NUM!"},
      // Only a whole number spelling counts; texts merely starting like one stay texts.
      {"Information", "s:Information"}, {"infinit", "s:infinit"}, {"NaNa", "s:NaNa"},
      {"1E308", "f:1e+308"},
      // Below the smallest double: the number it rounds to, zero or the nearest subnormal.
      {"1E-400", "f:0"}, {"-1e-400", "f:-0"}, {"4e-320", "f:4e-320"}, {"3e-324", "f:5e-324"},
  };
  // The scanner's quick way, its general way (a formula before the value, a reference in the
  // text), an explicit number type, and a date format.
  const char* forms[] = {
      "<c r=\"A1\"><v>{}</v></c>",
      "<c r=\"A1\"><f>1/0</f><v>{}</v></c>",
      "<c r=\"A1\"><v>{}<!-- --></v></c>",
      "<c r=\"A1\" t=\"n\"><v>{}</v></c>",
      "<c r=\"A1\" s=\"1\"><v>{}</v></c>",
  };
  for (const auto& v : values) {
    for (const char* form : forms) {
      // The form is chosen at run time, so fmt needs runtime to accept it as a format.
      const std::string xml = fmt::format(fmt::runtime(form), v.value);
      std::string expected = v.expected;
      // Only the date form changes the expectation, and only for finite results; NaN and
      // infinities stay #NUM! under a date format too.
      if (std::string_view(form).find("s=") != std::string_view::npos && expected.starts_with("f:")) {
        // A serial gets its date system's offset added, which leaves no negative zero.
        expected = expected == "f:-0" ? "d:0" : "d:" + expected.substr(2);
      }
      EXPECT_EQ(single(xml, book), expected) << xml;
    }
  }
  // Cut into pieces on several threads, rows of such cells read the same.
  std::string rows;
  // 400 rows: A holds the row number, B alternates NaN (odd rows) and -INF (even rows).
  for (int r = 1; r <= 400; ++r) {
    rows += fmt::format("<row r=\"{0}\"><c r=\"A{0}\"><v>{0}</v></c><c r=\"B{0}\"><v>{1}</v></c></row>", r,
                        r % 2 ? "NaN" : "-INF");
  }
  book.sheets = {{"Sheet1", "<worksheet xmlns=\"" + std::string(xlsx_fixture::kMainNs) +
                                "\"><dimension ref=\"A1:B400\"/><sheetData>" + rows + "</sheetData></worksheet>"}};
  // XlsxWorkbook is opened directly so the test can choose the thread mode.
  auto opened = workbook::XlsxWorkbook::open(xlsx_fixture::write_book("not-finite.xlsx", book));
  ASSERT_TRUE(opened) << opened.error();
  for (const auto threads : {workbook::XlsxWorkbook::Threads::OneThread, workbook::XlsxWorkbook::Threads::Pieces}) {
    (*opened)->read_threads(threads, 509);
    auto sheet = (*opened)->read_sheet("Sheet1");
    ASSERT_TRUE(sheet) << sheet.error();
    // The read must really have gone in pieces exactly when Pieces was asked for, so both code
    // paths are covered.
    EXPECT_EQ(threads == workbook::XlsxWorkbook::Threads::Pieces, (*opened)->last_read_in_pieces());
    ASSERT_EQ(sheet->height, 400u);
    for (size_t r = 0; r < sheet->height; ++r) {
      // ASSERT stops at the first row whose B cell is not #NUM!.
      ASSERT_EQ(show(*sheet, sheet->row(r)[1]), "e:#NUM!") << "row " << r + 1;
    }
  }
}

TEST(XlsxCells, DatesFollowTheCellsNumberFormat) {
  Book book;
  // xf 0 General, 1 built-in date, 2 custom date with quoted text, 3 custom number, 4 CJK
  // built-in, 5 elapsed time, 6 a custom code that reuses a built-in date id for a number.
  book.styles = xlsx_fixture::styles({0, 14, 164, 165, 31, 166, 22},
                                     {{164, "yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"},
                                      {165, "#,##0.00"},
                                      {166, "[h]:mm"},
                                      {22, "0.0"}});
  const struct {
    const char* xml;
    const char* expected;
  } cases[] = {
      {"<c r=\"A1\"><v>45292</v></c>", "i:45292"},
      {"<c r=\"A1\" s=\"0\"><v>45292</v></c>", "i:45292"},
      {"<c r=\"A1\" s=\"1\"><v>45292</v></c>", "d:45292"},
      {"<c r=\"A1\" s=\"1\"><v>45292.75</v></c>", "d:45292.75"},
      {"<c r=\"A1\" s=\"2\"><v>45292</v></c>", "d:45292"},
      {"<c r=\"A1\" s=\"3\"><v>45292</v></c>", "i:45292"},
      {"<c r=\"A1\" s=\"4\"><v>45292</v></c>", "d:45292"},
      {"<c r=\"A1\" s=\"5\"><v>1.25</v></c>", "d:1.25"},
      {"<c r=\"A1\" s=\"6\"><v>3.5</v></c>", "f:3.5"},
      {"<c r=\"A1\" s=\"99\"><v>3</v></c>", "i:3"},  // no such style: a plain number
      {"<c r=\"A1\" s=\"1\" t=\"s\"><v>0</v></c>", "error: 工作表数据无效：共享字符串编号 0 超出范围（共 0 个）"},
  };
  // The last case shows a string type taking precedence over a date style; this book has no shared
  // strings, so index 0 is out of range.
  for (const auto& c : cases) EXPECT_EQ(single(c.xml, book), c.expected) << c.xml;
}

TEST(XlsxCells, The1904DateSystemMovesSerialsToThe1900Base) {
  Book book;
  book.styles = xlsx_fixture::styles({0, 14});
  book.date1904 = true;
  // 1904-based serial 0 is 1904-01-01, which is 1462 on the 1900 base.
  EXPECT_EQ(single("<c r=\"A1\" s=\"1\"><v>0</v></c>", book), "d:1462");
  // 43830.5 + 1462 = 45292.5.
  EXPECT_EQ(single("<c r=\"A1\" s=\"1\"><v>43830.5</v></c>", book), "d:45292.5");
  // Numbers that are not dates keep their value.
  EXPECT_EQ(single("<c r=\"A1\" s=\"0\"><v>100</v></c>", book), "i:100");
}

TEST(XlsxCells, UsedRangeStartsAtTheFirstValue) {
  // Values only in C5:E9 (with formatting-only cells outside, which do not count).
  std::string data = "<row r=\"2\"><c r=\"A2\" s=\"1\"/></row>";
  // Values lie only in C5, D7 and E9; A2 and G5 carry only styles.
  for (int r = 5; r <= 9; ++r) {
    data += "<row r=\"" + std::to_string(r) + "\">";
    if (r == 5) data += "<c r=\"C5\"><v>1</v></c><c r=\"G5\" s=\"2\"/>";
    if (r == 7) data += "<c r=\"D7\"><v>2</v></c>";
    if (r == 9) data += "<c r=\"E9\"><v>3</v></c>";
    data += "</row>";
  }
  auto sheet = read_data("range.xlsx", data);
  ASSERT_TRUE(sheet) << sheet.error();
  // The origin is zero-based: row 5 is 4 and column C is 2.
  EXPECT_EQ(sheet->first_row, 4u);
  EXPECT_EQ(sheet->first_col, 2u);
  EXPECT_EQ(grid(*sheet), (std::vector<std::string>{"i:1 - -", "- - -", "- i:2 -", "- - -", "- - i:3"}));
}

TEST(XlsxCells, CellsAndRowsWithoutReferencesFollowTheirPredecessor) {
  const struct {
    const char* name;
    const char* data;
    std::vector<std::string> rows;
    // first_row and first_col are the zero-based origin of the used range; in the "empty cells"
    // case two empty cells take A and B, so the value lands in C and first_col is 2.
    uint32_t first_row, first_col;
  } cases[] = {
      {"no refs at all", "<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>", {"i:1 i:2", "i:3 -"}, 0, 0},
      {"cells continue after a referenced one", "<row r=\"3\"><c r=\"B3\"><v>1</v></c><c><v>2</v></c></row>", {"i:1 i:2"}, 2, 1},
      {"rows continue after a numbered one", "<row r=\"2\"><c><v>1</v></c></row><row><c><v>2</v></c></row>", {"i:1", "i:2"}, 1, 0},
      {"empty cells still take a column", "<row><c/><c s=\"1\"></c><c><v>1</v></c></row>", {"i:1"}, 0, 2},
      {"rows out of order", "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", {"i:1", "i:2"}, 0, 0},
  };
  for (const auto& c : cases) {
    auto sheet = read_data("norefs.xlsx", c.data);
    ASSERT_TRUE(sheet) << c.name << ": " << sheet.error();
    EXPECT_EQ(grid(*sheet), c.rows) << c.name;
    EXPECT_EQ(sheet->first_row, c.first_row) << c.name;
    EXPECT_EQ(sheet->first_col, c.first_col) << c.name;
  }
}

TEST(XlsxCells, SheetWithoutValuesIsEmpty) {
  // No rows, an empty row, and a row with only a styled cell all give an empty sheet.
  for (const char* data : {"", "<row r=\"1\"/>", "<row r=\"1\"><c r=\"A1\" s=\"3\"/></row>"}) {
    auto sheet = read_data("blank.xlsx", data);
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_TRUE(sheet->empty()) << data;
    EXPECT_EQ(sheet->width, 0u);
    EXPECT_TRUE(sheet->cells.empty());
  }
}

TEST(XlsxCells, RowLimitKeepsOnlyTheTopRows) {
  std::string data;
  for (int r = 1; r <= 50; ++r) data += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r) + "</v></c></row>";
  Book book;
  book.sheets = {{"S", xlsx_fixture::worksheet(data)}};
  auto opened = workbook::open_xlsx(xlsx_fixture::write_book("limit.xlsx", book));
  ASSERT_TRUE(opened) << opened.error();
  // The limit applies to this read only; the next read of the same book returns all 50 rows.
  auto top = (*opened)->read_sheet("S", {.row_limit = 3});
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(grid(*top), (std::vector<std::string>{"i:1", "i:2", "i:3"}));
  auto all = (*opened)->read_sheet("S");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->height, 50u);
}

// `head` as written, then rows in the order given, each with its number in column A, then `tail`.
std::expected<Sheet, std::string> read_rows(const std::string& head, const std::vector<int>& order, size_t row_limit,
                                            const std::string& tail = "") {
  std::string data = head;
  // Each row's number is placed in column A, so the grid shows which rows were kept.
  for (int r : order) data += fmt::format("<row r=\"{0}\"><c r=\"A{0}\"><v>{0}</v></c></row>", r);
  Book book;
  book.sheets = {{"S", xlsx_fixture::worksheet(data + tail)}};
  auto opened = workbook::open_xlsx(xlsx_fixture::write_book("order.xlsx", book));
  // An open failure is passed on as the read's error.
  if (!opened) return std::unexpected(opened.error());
  return (*opened)->read_sheet("S", {.row_limit = row_limit});
}

std::vector<int> rows_from(int first, int last) {
  std::vector<int> rows;
  for (int r = first; r <= last; ++r) rows.push_back(r);
  return rows;
}

std::vector<int> joined(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(XlsxCells, RowLimitGivesTheTopRowsOfAWholeReadWhateverTheRowOrder) {
  std::vector<int> reversed = rows_from(1, 3000);
  std::reverse(reversed.begin(), reversed.end());
  const struct {
    const char* what;
    std::string head;
    std::vector<int> order;
  } cases[] = {
      {"in order", "", rows_from(1, 3000)},
      {"a far row second", "", joined({1, 70}, rows_from(2, 3000))},
      {"a block of far rows first", "", joined(rows_from(100, 160), rows_from(1, 99))},
      {"in reverse", "", reversed},
      {"a cell of a far row in the first row", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B70\"><v>70</v></c></row>",
       rows_from(2, 3000)},
      {"a row given twice", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", joined({2, 1}, rows_from(3, 3000))},
  };
  for (const auto& c : cases) {
    // A limit of 0 reads the whole sheet and serves as the reference.
    auto whole = read_rows(c.head, c.order, 0);
    auto top = read_rows(c.head, c.order, 64);
    ASSERT_TRUE(whole && top) << c.what;
    std::vector<std::string> expected = grid(*whole);
    // Expected rows are cut to 64 less the first row; with first_row 0 that is 64 rows.
    expected.resize(std::min<size_t>(64 - whole->first_row, expected.size()));
    auto got = grid(*top);
    // The rows kept are the whole read's; only columns used further down may be missing.
    for (auto& line : expected) line = line.substr(0, line.find(' '));
    // Both sides are cut to their first column, the row number.
    for (auto& line : got) line = line.substr(0, line.find(' '));
    EXPECT_EQ(top->first_row, whole->first_row) << c.what;
    EXPECT_EQ(got, expected) << c.what;
  }
}

TEST(XlsxCells, RowLimitReadStopsOnlyOnceTheRowsCameInOrder) {
  // Damage far below: a read that may stop early never meets it, one that must read on does.
  const std::string damage = "<row r=\"0\"/>";
  auto in_order = read_rows("", rows_from(1, 3000), 64, damage);
  ASSERT_TRUE(in_order) << in_order.error();
  // Rows came in order, so the read stops after 64 rows and never meets the damage.
  EXPECT_EQ(in_order->height, 64u);
  // Row 70 arrives second, so the read cannot stop early, reads on and reaches the bad row.
  auto out_of_order = read_rows("", joined({1, 70}, rows_from(2, 3000)), 64, damage);
  ASSERT_FALSE(out_of_order);
  EXPECT_TRUE(out_of_order.error().starts_with("工作表数据无效：行号 0")) << out_of_order.error();
  EXPECT_FALSE(read_rows("", rows_from(1, 3000), 0, damage));
}

TEST(XlsxCells, SheetListComesFromTheWorkbookInOrderWithHiddenOnes) {
  Book book;
  book.sheets = {{"第一", xlsx_fixture::worksheet("<row><c><v>1</v></c></row>")},
                 {"Hidden", xlsx_fixture::worksheet("<row><c><v>2</v></c></row>")},
                 {"Last", xlsx_fixture::worksheet("<row><c><v>3</v></c></row>")}};
  // One state for the book; only the second sheet is checked as hidden and the first as visible.
  book.sheet_state = "veryHidden";
  auto opened = workbook::open_xlsx(xlsx_fixture::write_book("list.xlsx", book));
  ASSERT_TRUE(opened) << opened.error();
  const auto& sheets = (*opened)->sheets();
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0].name, "第一");
  EXPECT_FALSE(sheets[0].hidden);
  EXPECT_EQ(sheets[1].name, "Hidden");
  EXPECT_TRUE(sheets[1].hidden);
  // The parts are stored in reverse order: each sheet must come from its own relationship.
  for (int i = 0; i < 3; ++i) {
    auto sheet = (*opened)->read_sheet(sheets[i].name);
    ASSERT_TRUE(sheet) << sheet.error();
    // Sheet i holds i + 1 in its first cell, which shows each name led to its own part.
    EXPECT_EQ(sheet->cells.at(0).integer, i + 1);
  }
  auto missing = (*opened)->read_sheet("Nope");
  ASSERT_FALSE(missing);
  // An unknown name is an error naming the sheet, not an empty sheet.
  EXPECT_EQ(missing.error(), "工作簿中没有名为“Nope”的工作表");
}

}  // namespace
