/*
 * Tests for write_sheet_rows and write_sheet_rows_deflated, which fill a template worksheet with
 * data rows and either report the rows holding values that could not be written or fail with an
 * error text. Each test builds a package from row XML through the fixtures, writes rows, then
 * compares the member's text, or parts of it, with the expected XML. Data row i goes into sheet
 * row 5 + i while the sheet already has that row; rows past the sheet's last row are appended
 * after it. Appended rows copy that last row's attributes and take formulas shifted from the rows
 * above.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include <tbb/task_arena.h>

#include "fixtures.h"
#include "xlsx_surgery/row_writer.h"

namespace {

using namespace xlsx_surgery;
using surgery_test::text_of;
using surgery_test::workbook;
using surgery_test::worksheet;

// The written sheet is read back by this member path, while the writers are given the sheet name.
constexpr const char* kPart = "xl/worksheets/sheet2.xml";
constexpr const char* kSheet = "凭证表-1";
// Neither NaN nor the infinities can be written as numbers, so the tests use them to make the
// writer mark a cell and report its row.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Header rows 1 and 4, template rows 5 and 6 with a formula column I.
const std::string kRows =
    "<row r=\"1\" spans=\"1:9\"><c r=\"A1\" t=\"inlineStr\"><is><t>凭证表</t></is></c></row>"
    "<row r=\"4\" spans=\"1:9\"><c r=\"A4\" s=\"7\" t=\"inlineStr\"><is><t>摘要</t></is></c><c r=\"B4\" s=\"7\"/>"
    "<c r=\"C4\" s=\"7\"/><c r=\"D4\" s=\"7\"/><c r=\"I4\" s=\"7\"/></row>"
    "<row r=\"5\" spans=\"1:9\" x14ac:dyDescent=\"0.4\"><c r=\"A5\" s=\"1\"/><c r=\"B5\" s=\"2\"/>"
    "<c r=\"I5\" s=\"3\"><f>B5*2</f><v>0</v></c></row>"
    "<row r=\"6\" spans=\"1:9\" x14ac:dyDescent=\"0.4\"><c r=\"A6\" s=\"1\"/><c r=\"B6\" s=\"2\"/>"
    "<c r=\"I6\" s=\"3\"><f>B6*2+$B$5</f><v>0</v></c></row>";

// Turns a braced list into a vector so tests can pass rows inline; each DataRow holds (column,
// value) pairs with column 1 as A, so column 12 lands in L.
std::vector<DataRow> rows_of(std::initializer_list<DataRow> rows) { return rows; }

// Four rows against template rows 5 and 6: the first two are written in place and the last two are
// appended as rows 7 and 8. Column 12 of the last row becomes L8, after the template's last column
// I.
TEST(WriteSheetRows, InPlaceRowsThenAppendedRows) {
  Package package = workbook(worksheet(kRows));
  const auto rows = rows_of({
      {{1, Text{"甲"}}, {2, Number{10}}},
      {{2, Number{20}}, {3, Text{"乙"}}},
      {{1, Text{"丙"}}, {2, Number{30}}, {3, Text{"丁"}}},
      {{12, Text{"外"}}, {2, Number{-1.5}}},
  });
  // On success the result holds the list of reported row numbers, empty here; on failure it holds
  // the error text.
  auto errors = write_sheet_rows(package, kSheet, rows);
  ASSERT_TRUE(errors) << errors.error();
  EXPECT_TRUE(errors->empty());
  const std::string expected = worksheet(
      "<row r=\"1\" spans=\"1:9\"><c r=\"A1\" t=\"inlineStr\"><is><t>凭证表</t></is></c></row>"
      "<row r=\"4\" spans=\"1:9\"><c r=\"A4\" s=\"7\" t=\"inlineStr\"><is><t>摘要</t></is></c><c r=\"B4\" s=\"7\"/>"
      "<c r=\"C4\" s=\"7\"/><c r=\"D4\" s=\"7\"/><c r=\"I4\" s=\"7\"/></row>"
      // values take the style of the cell they replace; the template formula cell stays as it is
      "<row r=\"5\" spans=\"1:9\" x14ac:dyDescent=\"0.4\"><c r=\"A5\" s=\"1\" t=\"inlineStr\"><is><t>甲</t></is></c>"
      "<c r=\"B5\" s=\"2\"><v>10</v></c><c r=\"I5\" s=\"3\"><f>B5*2</f><v>0</v></c></row>"
      // a new C cell has no style and goes before I
      "<row r=\"6\" spans=\"1:9\" x14ac:dyDescent=\"0.4\"><c r=\"A6\" s=\"1\"/><c r=\"B6\" s=\"2\"><v>20</v></c>"
      "<c r=\"C6\" t=\"inlineStr\"><is><t>乙</t></is></c><c r=\"I6\" s=\"3\"><f>B6*2+$B$5</f><v>0</v></c></row>"
      // appended: every column of the sheet, the last row's attributes, formulas moved from row 6
      "<row r=\"7\"  spans=\"1:9\" x14ac:dyDescent=\"0.4\"><c r=\"A7\" s=\"1\" t=\"inlineStr\"><is><t>丙</t></is></c>"
      "<c r=\"B7\" s=\"2\"><v>30</v></c><c r=\"C7\" t=\"inlineStr\"><is><t>丁</t></is></c><c r=\"D7\"/>"
      "<c r=\"I7\" s=\"3\"><f>B7*2+$B$5</f></c></row>"
      "<row r=\"8\"  spans=\"1:9\" x14ac:dyDescent=\"0.4\"><c r=\"A8\" s=\"1\"/><c r=\"B8\" s=\"2\"><v>-1.5</v></c>"
      "<c r=\"C8\"/><c r=\"D8\"/><c r=\"I8\" s=\"3\"><f>B8*2+$B$5</f></c><c r=\"L8\" t=\"inlineStr\"><is><t>外</t></is></c></row>");
  // The appended rows repeat row 6's attributes after a fresh r, which leaves two spaces. Their
  // formula B6*2+$B$5 moves down one and two rows while the absolute $B$5 stays, and the cached
  // <v> is dropped.
  EXPECT_EQ(text_of(package, kPart), expected);
}

// The callback overload must give the same result and the same text as the overload taking a
// vector, including Empty and NaN values.
TEST(WriteSheetRows, RowSourceWritesTheSameAsASlice) {
  const auto rows = rows_of({{{1, Text{"甲"}}}, {{2, Number{2}}}, {{1, Empty{}}}, {{2, Number{kNaN}}}});
  Package by_slice = workbook(worksheet(kRows));
  Package by_source = by_slice;
  auto a = write_sheet_rows(by_slice, kSheet, rows);
  std::vector<size_t> asked;
  // The callback is asked for each index once, in order 0 to n-1, and always gets an empty row to
  // fill.
  auto b = write_sheet_rows(by_source, kSheet, rows.size(), [&](size_t i, DataRow& row) {
    EXPECT_TRUE(row.empty());
    asked.push_back(i);
    row = rows[i];
  });
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(asked, (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(text_of(by_slice, kPart), text_of(by_source, kPart));
}

// Rows for the block-fed writer: texts of every length, errors, a column outside the sheet's
// set late in the rows (the <dimension> is only known at the end).
std::vector<DataRow> varied_rows(size_t count) {
  std::vector<DataRow> rows(count);
  for (size_t i = 0; i < count; ++i) {
    // Text lengths cycle through 0 to 36 so the rows differ in size, and some of them need
    // escaping.
    rows[i].emplace_back(1, Text{std::string(i % 37, "甲乙&<"[i % 4])});
    // Every eleventh row, starting at index 3, holds NaN, so the error list is not empty.
    rows[i].emplace_back(2, Number{i % 11 == 3 ? kNaN : i * 1.25});
    if (i % 13 == 5) rows[i].emplace_back(3, Empty{});
    // Only the third-to-last row uses column 14 (N), so the <dimension> grows only near the end,
    // after earlier blocks are already packed.
    if (i + 3 == count) rows[i].emplace_back(14, Text{"远列"});
  }
  return rows;
}

// Whatever block size is used, the block-fed writer must give the same error rows and the same
// sheet text as the writer of the whole text. The cases run from one row a block up to a single
// block, and cover fewer rows than the template, only the template rows, and no rows.
TEST(WriteSheetRowsDeflated, GivesTheSheetTextOfTheWholeTextWriter) {
  std::string sheet = worksheet(kRows);
  // Inserts a <dimension> before <sheetData> (replace with length 0 is an insert), so a part
  // written before the rows must still be brought up to date.
  sheet.replace(sheet.find("<sheetData>"), 0, "<dimension ref=\"A1:I6\"/>");
  struct Case {
    const char* what;
    size_t rows;
    size_t block_bytes;
  };
  const Case cases[] = {{"one row a block", 300, 1},     {"a few rows a block", 300, 700},
                        {"one block", 300, kDeflateBlock}, {"sample rows only", 40, 64},
                        {"template rows only", 2, 64},    {"no rows", 0, 64}};
  for (const Case& c : cases) {
    const std::vector<DataRow> rows = varied_rows(c.rows);
    Package whole = workbook(sheet);
    Package fed = whole;
    auto a = write_sheet_rows(whole, kSheet, rows);
    auto b = write_sheet_rows_deflated(fed, kSheet, rows.size(), [&](size_t i, DataRow& row) { row = rows[i]; },
                                       c.block_bytes);
    ASSERT_TRUE(a && b) << c.what;
    EXPECT_EQ(*a, *b) << c.what;
    const std::string text = text_of(whole, kPart);
    EXPECT_EQ(text_of(fed, kPart), text) << c.what;
    // The archive holds the same member text as one packed from the whole text.
    auto packed = pack_entries(fed);
    ASSERT_TRUE(packed) << c.what;
    auto back = read_package(*packed);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(text_of(*back, kPart), text) << c.what;
  }
}

// The packed archive must be byte-for-byte the same whether the blocks are compressed on one
// thread or on the default pool.
TEST(WriteSheetRowsDeflated, BytesDoNotDependOnTheThreads) {
  const std::vector<DataRow> rows = varied_rows(2000);
  const auto fill = [&](size_t i, DataRow& row) { row = rows[i]; };
  Package alone = workbook(worksheet(kRows));
  Package parallel = alone;
  // A task_arena of concurrency 1 runs the writer with a single worker thread.
  tbb::task_arena(1).execute([&] { ASSERT_TRUE(write_sheet_rows_deflated(alone, kSheet, rows.size(), fill, 500)); });
  ASSERT_TRUE(write_sheet_rows_deflated(parallel, kSheet, rows.size(), fill, 500));
  EXPECT_EQ(*pack_entries(alone), *pack_entries(parallel));
}

// With no rows the member text must come back identical, not just equivalent.
TEST(WriteSheetRows, NoRowsRewritesTheSameText) {
  Package package = workbook(worksheet(kRows));
  auto errors = write_sheet_rows(package, kSheet, {});
  ASSERT_TRUE(errors) << errors.error();
  EXPECT_TRUE(errors->empty());
  EXPECT_EQ(text_of(package, kPart), worksheet(kRows));
}

// The template claims A1:B2 but holds A1:I6, and the writer must write a dimension that covers
// what is really there.
TEST(WriteSheetRows, TheDimensionCoversWhatTheSheetHolds) {
  // The template's own dimension says less than it holds; readers that trust it lose the rest.
  const auto with_dimension = [](std::string_view ref) {
    std::string xml = worksheet(kRows);
    xml.insert(xml.find("<sheetData>"), "<dimension ref=\"" + std::string(ref) + "\"/>");
    return xml;
  };
  struct Case {
    std::string what;
    std::vector<DataRow> rows;
    std::string ref;
  };
  // First case: four rows reach row 8 and column 12, giving A1:L8. Second case: one row leaves the
  // template's rows 1 to 6 and columns A to I, giving A1:I6. Third case: no rows leaves the
  // original text untouched.
  const std::vector<Case> cases = {
      {"rows appended, a column beyond the template's", {{{1, Text{"甲"}}}, {{2, Number{1}}}, {{3, Text{"乙"}}},
                                                         {{12, Text{"外"}}}},
       "A1:L8"},
      {"fewer rows than the template has", {{{1, Text{"甲"}}}}, "A1:I6"},
      {"no rows: the template's text stays", {}, "A1:B2"},
  };
  for (const auto& c : cases) {
    Package package = workbook(with_dimension("A1:B2"));
    ASSERT_TRUE(write_sheet_rows(package, kSheet, c.rows)) << c.what;
    const std::string sheet = text_of(package, kPart);
    EXPECT_NE(sheet.find("<dimension ref=\"" + c.ref + "\"/>"), std::string::npos) << c.what << "\n" << sheet.substr(0, 400);
  }
}

// Numbers are written in the shortest text that reads back to the same double, never in exponent
// form, and negative zero is written as 0.
TEST(WriteSheetRows, NumbersInShortestPlainForm) {
  const std::pair<double, const char*> cases[] = {
      {100.0, "100"}, {-0.0, "0"}, {0.1 + 0.2, "0.30000000000000004"}, {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"}, {-2.25, "-2.25"}, {123456789.01, "123456789.01"},
  };
  Package package = workbook(worksheet("<row r=\"4\"><c r=\"A4\"/></row>"));
  std::vector<DataRow> rows;
  for (const auto& [value, text] : cases) rows.push_back({{1, Number{value}}});
  ASSERT_TRUE(write_sheet_rows(package, kSheet, rows));
  const std::string sheet = text_of(package, kPart);
  // The sheet's last row is 4, so the appended data rows start at 5.
  uint32_t row = 5;
  for (const auto& [value, text] : cases) {
    const std::string cell = "<c r=\"A" + std::to_string(row++) + "\"><v>" + text + "</v></c>";
    EXPECT_NE(sheet.find(cell), std::string::npos) << cell;
  }
}

// A text starting with = is still written as an inline string, not a formula. <, & and > are
// escaped, and an empty text still writes an empty <t>. The lone space in <row r="5" > comes from
// copying row 4's empty attribute list.
TEST(WriteSheetRows, TextsStayTextsEvenWithALeadingEqualsSign) {
  Package package = workbook(worksheet("<row r=\"4\"><c r=\"A4\"/></row>"));
  ASSERT_TRUE(write_sheet_rows(package, kSheet, rows_of({{{1, Text{"=SUM(A1:A4)"}}, {2, Text{"a<b & c>d"}}, {3, Text{""}}}})));
  EXPECT_NE(text_of(package, kPart)
                .find("<row r=\"5\" ><c r=\"A5\" t=\"inlineStr\"><is><t>=SUM(A1:A4)</t></is></c>"
                      "<c r=\"B5\" t=\"inlineStr\"><is><t>a&lt;b &amp; c&gt;d</t></is></c>"
                      "<c r=\"C5\" t=\"inlineStr\"><is><t></t></is></c></row>"),
            std::string::npos)
      << text_of(package, kPart);
}

// Each marked cell adds its sheet row to the list, giving 5, 6, 7, 7, 7 with row 8 absent. A
// marked cell gets the marker text and keeps the style of the cell it replaces. Where a column
// repeats, the later value is the one written.
TEST(WriteSheetRows, MarksUnwritableValuesAndReportsTheirRows) {
  Package package = workbook(worksheet(kRows));
  const auto rows = rows_of({
      {{1, Number{kNaN}}, {2, Number{1}}},                   // row 5, in place
      {{2, Empty{}}, {2, Number{3}}},                        // row 6: replaced, still reported
      {{1, Number{kInf}}, {2, Number{-kInf}}, {3, Empty{}}},  // row 7, appended
      {{1, Empty{}}, {1, Text{"好"}}},                       // row 8: only the value kept counts
  });
  auto errors = write_sheet_rows(package, kSheet, rows);
  ASSERT_TRUE(errors) << errors.error();
  EXPECT_EQ(*errors, (std::vector<uint32_t>{5, 6, 7, 7, 7}));
  const std::string sheet = text_of(package, kPart);
  for (const char* cell : {"<c r=\"A5\" s=\"1\" t=\"inlineStr\"><is><t>数据错误</t></is></c>", "<c r=\"B6\" s=\"2\"><v>3</v></c>",
                           "<c r=\"B7\" s=\"2\" t=\"inlineStr\"><is><t>数据错误</t></is></c>",
                           "<c r=\"C7\" t=\"inlineStr\"><is><t>数据错误</t></is></c>",
                           "<c r=\"A8\" s=\"1\" t=\"inlineStr\"><is><t>好</t></is></c>"})
    EXPECT_NE(sheet.find(cell), std::string::npos) << cell;
}

// Writing column 9 into the second data row hits the formula cell I6, so the whole call fails. The
// error quotes the cell's raw XML, and the member stays unchanged, without even the first row's
// value.
TEST(WriteSheetRows, NeverWritesIntoAFormulaCell) {
  Package package = workbook(worksheet(kRows));
  const Package before = package;
  auto errors = write_sheet_rows(package, kSheet, rows_of({{{1, Text{"甲"}}}, {{9, Number{5}}}}));
  ASSERT_FALSE(errors);
  EXPECT_EQ(errors.error(), "工作表 凭证表-1 单元格 I6 含公式，禁止写入；单元格原文：<c r=\"I6\" s=\"3\"><f>B6*2+$B$5</f><v>0</v></c>");
  EXPECT_EQ(text_of(package, kPart), text_of(before, kPart));
}

// Cells holding shared formulas stay as they are in place. Appended row 8 takes the master's A5+1,
// moved three rows down to A8+1, as a plain formula with no si, ref or cached value.
TEST(WriteSheetRows, SharedFormulas) {
  // Only the master formula has content; rows holding a shared reference are left as they are.
  const std::string rows =
      "<row r=\"4\"><c r=\"A4\"/><c r=\"C4\"/></row>"
      "<row r=\"5\"><c r=\"C5\"><f t=\"shared\" ref=\"C5:C7\" si=\"0\">A5+1</f><v>1</v></c></row>"
      "<row r=\"6\"><c r=\"C6\"><f t=\"shared\" si=\"0\"/><v>1</v></c></row>"
      "<row r=\"7\"><c r=\"C7\"><f t=\"shared\" si=\"0\"/><v>1</v></c></row>";
  Package package = workbook(worksheet(rows));
  auto errors = write_sheet_rows(package, kSheet, rows_of({{{1, Number{1}}}, {{1, Number{2}}}, {{1, Number{3}}}, {{1, Number{4}}}}));
  ASSERT_TRUE(errors) << errors.error();
  EXPECT_EQ(text_of(package, kPart),
            worksheet("<row r=\"4\"><c r=\"A4\"/><c r=\"C4\"/></row>"
                      "<row r=\"5\"><c r=\"A5\"><v>1</v></c><c r=\"C5\"><f t=\"shared\" ref=\"C5:C7\" si=\"0\">A5+1</f><v>1</v></c></row>"
                      "<row r=\"6\"><c r=\"A6\"><v>2</v></c><c r=\"C6\"><f t=\"shared\" si=\"0\"/><v>1</v></c></row>"
                      "<row r=\"7\"><c r=\"A7\"><v>3</v></c><c r=\"C7\"><f t=\"shared\" si=\"0\"/><v>1</v></c></row>"
                      "<row r=\"8\" ><c r=\"A8\"><v>4</v></c><c r=\"C8\"><f>A8+1</f></c></row>"));
}

// Rows 5 and 6 have no formula in B, so they take row 7's formula moved up: A7*2+A6 becomes
// A5*2+A4 for row 5. These in-place cells get no style, while the appended row 8 copies B7's style
// s=4.
TEST(WriteSheetRows, FormulasComeFromTheNearestRowAboveOrTheFirst) {
  // Formula only in row 7 of column B: row 5 and 6 (in place, no cell) take it moved up.
  const std::string rows =
      "<row r=\"4\"><c r=\"A4\"/></row><row r=\"5\"></row><row r=\"6\"></row>"
      "<row r=\"7\"><c r=\"B7\" s=\"4\"><f>A7*2+A6</f></c></row>";
  Package package = workbook(worksheet(rows));
  ASSERT_TRUE(write_sheet_rows(package, kSheet, rows_of({{{1, Number{1}}}, {{1, Number{2}}}, {{1, Number{3}}}, {{1, Number{4}}}})));
  EXPECT_EQ(text_of(package, kPart),
            worksheet("<row r=\"4\"><c r=\"A4\"/></row>"
                      "<row r=\"5\"><c r=\"A5\"><v>1</v></c><c r=\"B5\"><f>A5*2+A4</f></c></row>"
                      "<row r=\"6\"><c r=\"A6\"><v>2</v></c><c r=\"B6\"><f>A6*2+A5</f></c></row>"
                      "<row r=\"7\"><c r=\"A7\"><v>3</v></c><c r=\"B7\" s=\"4\"><f>A7*2+A6</f></c></row>"
                      "<row r=\"8\" ><c r=\"A8\"><v>4</v></c><c r=\"B8\" s=\"4\"><f>A8*2+A7</f></c></row>"));
}

// The last row is 2, so data goes to rows 3 and 4. Both copy row 2's ht and get a cell for every
// known column, A and B.
TEST(WriteSheetRows, ShortSheetsAppendRightAfterTheirLastRow) {
  Package package = workbook(worksheet("<row r=\"1\"><c r=\"A1\"/></row><row r=\"2\" ht=\"20\"><c r=\"B2\"/></row>"));
  ASSERT_TRUE(write_sheet_rows(package, kSheet, rows_of({{{1, Number{1}}}, {{2, Number{2}}}})));
  EXPECT_EQ(text_of(package, kPart),
            worksheet("<row r=\"1\"><c r=\"A1\"/></row><row r=\"2\" ht=\"20\"><c r=\"B2\"/></row>"
                      "<row r=\"3\"  ht=\"20\"><c r=\"A3\"><v>1</v></c><c r=\"B3\"/></row>"
                      "<row r=\"4\"  ht=\"20\"><c r=\"A4\"/><c r=\"B4\"><v>2</v></c></row>"));
}

// Self-closing rows are opened to take cells, and row 7, which has no cells, still counts as the
// last row. So row 8 is appended with row 7's ht and the sheet's columns A and B, with B carrying
// style 2 as B6 does.
TEST(WriteSheetRows, SelfClosingEmptyRows) {
  // Rows that only carry a height are written <row .../>; they must neither swallow the next row
  // nor hide the true last row.
  const std::string rows =
      "<row r=\"4\"><c r=\"A4\"/><c r=\"B4\"/></row><row r=\"5\" ht=\"20\" customHeight=\"1\"/>"
      "<row r=\"6\"><c r=\"B6\" s=\"2\"/></row><row r=\"7\" ht=\"20\"/>";
  Package package = workbook(worksheet(rows));
  ASSERT_TRUE(write_sheet_rows(package, kSheet, rows_of({{{1, Number{1}}}, {{2, Number{2}}}, {{1, Number{3}}}, {{1, Number{4}}}})));
  EXPECT_EQ(text_of(package, kPart),
            worksheet("<row r=\"4\"><c r=\"A4\"/><c r=\"B4\"/></row>"
                      "<row r=\"5\" ht=\"20\" customHeight=\"1\"><c r=\"A5\"><v>1</v></c></row>"
                      "<row r=\"6\"><c r=\"B6\" s=\"2\"><v>2</v></c></row>"
                      "<row r=\"7\" ht=\"20\"><c r=\"A7\"><v>3</v></c></row>"
                      "<row r=\"8\"  ht=\"20\"><c r=\"A8\"><v>4</v></c><c r=\"B8\" s=\"2\"/></row>"));
}

// Each malformed sheet fails with the exact error text and leaves the member byte-for-byte
// unchanged. 4294967296 is 2^32, one past the uint32 range. r="50" checks that row lookup matches
// the whole number rather than a prefix of it.
TEST(WriteSheetRows, MalformedSheetsFailWithTheirText) {
  const struct {
    const char* what;
    std::string sheet;
    size_t rows;
    std::string error;
  } cases[] = {
      {"no rows", worksheet(""), 0, "工作表中没有行数据"},
      {"no row start", "<sheetData></row></sheetData>", 0, "工作表格式错误"},
      {"row number unreadable", worksheet("<row r=\"x\"></row>"), 0, "末行行号解析失败"},
      {"row number too large", worksheet("<row r=\"4294967296\"></row>"), 0, "末行行号解析失败"},
      {"template row missing", worksheet("<row r=\"5\"></row><row r=\"7\"></row>"), 2, "模板 凭证表-1 中找不到第 6 行"},
      {"row 50 is not row 5", worksheet("<row r=\"50\"></row>"), 1, "模板 凭证表-1 中找不到第 5 行"},
      {"template row unclosed", worksheet("<row r=\"6\"></row><row r=\"5\">"), 1, "模板 凭证表-1 第 5 行格式错误"},
      {"no sheetData end", "<sheetData><row r=\"4\"></row>", 0, "工作表 凭证表-1 缺少 </sheetData> 闭合标签"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Package package = workbook(c.sheet);
    // Each case writes c.rows copies of a one-cell row, enough to reach the template rows the case
    // needs.
    std::vector<DataRow> rows(c.rows, DataRow{{1, Number{1}}});
    auto errors = write_sheet_rows(package, kSheet, rows);
    ASSERT_FALSE(errors);
    EXPECT_EQ(errors.error(), c.error);
    EXPECT_EQ(text_of(package, kPart), c.sheet);
  }
  Package package = workbook(worksheet(kRows));
  // An unknown sheet name fails before any member is read.
  EXPECT_EQ(write_sheet_rows(package, "凭证表-2", {}).error(), "工作簿中找不到工作表 凭证表-2");
  // A member that is not valid UTF-8 is refused with its path in the error.
  put_entry(package, kPart, "\xFF");
  EXPECT_EQ(write_sheet_rows(package, kSheet, {}).error(), "成员 xl/worksheets/sheet2.xml 不是 UTF-8");
}

// References the writer does not read as a cell, such as a4 or a bare 5, are copied as text and
// add no column. So appended row 6 has only A and B, and in row 5 the new A5 goes after the
// unknown a5.
TEST(WriteSheetRows, UnrecognisedCellsAreKeptButNotCounted) {
  // Lower-case or missing letters are no cell reference the writer knows; such text is copied.
  // A value outside the sheet's columns (A here) still goes in column order.
  const std::string rows = "<row r=\"4\"><c r=\"a4\"/><c r=\"5\"/><c r=\"B4\"/></row><row r=\"5\"><c r=\"a5\" s=\"9\"/></row>";
  Package package = workbook(worksheet(rows));
  ASSERT_TRUE(write_sheet_rows(package, kSheet, rows_of({{{1, Number{1}}}, {{1, Number{2}}}})));
  EXPECT_EQ(text_of(package, kPart),
            worksheet("<row r=\"4\"><c r=\"a4\"/><c r=\"5\"/><c r=\"B4\"/></row>"
                      "<row r=\"5\"><c r=\"a5\" s=\"9\"/><c r=\"A5\"><v>1</v></c></row>"
                      "<row r=\"6\" ><c r=\"A6\"><v>2</v></c><c r=\"B6\"/></row>"));
}

TEST(WriteSheetRows, OneLongFirstRowDoesNotSizeTheBufferForAllRows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit allows";
#else
  // 300,000 appended rows of a few bytes, the first holding a full cell of text (32,767
  // characters): sized from that row alone the buffer would take about 10 GB. The child runs
  // with 1 GiB of address space beyond what it already uses.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // The first field of /proc/self/statm is the process's total size in pages; times the page
    // size plus 2^30 gives 1 GiB of headroom above the current use.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
    const rlimit cap{limit, limit};
    // Exit code 2 means no limit could be set, so the parent can tell it apart from an
    // out-of-memory failure.
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(2);
    try {
      Package package = workbook(worksheet("<row r=\"4\"><c r=\"A4\"/></row>"));
      const std::string long_text(32767, 'x');
      // Only row 0 holds the 32,767-character text. Sizing the buffer as 32,767 bytes times
      // 300,000 rows would need about 9.8 GB and would fail under the cap.
      auto written = write_sheet_rows(package, kSheet, 300'000, [&](size_t i, DataRow& row) {
        row.push_back({1, i == 0 ? CellValue{Text{long_text}} : CellValue{Number{1}}});
      });
      ::_exit(written ? 0 : 3);
    } catch (const std::bad_alloc&) {
      ::_exit(1);
    }
  }
  int status = 0;
  // The parent waits for the child and accepts only a normal exit with status 0.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: out of memory, 2: no limit set, 3: write failed";
#endif
}

}  // namespace
