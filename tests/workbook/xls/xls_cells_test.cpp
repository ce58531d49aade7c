// Cell records of a legacy workbook and the typed cells they give.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workbook/xls/xls_cells.h"
#include "xls_fixture.h"

using namespace xls_fixture;
using workbook::CellKind;
using workbook::ErrorValue;

namespace {

// XF 0 General, 1 built-in date (14), 2 custom date, 3 custom number, 4 built-in duration (46).
std::string styles() {
  // XF indexes follow the order of the xf() calls, 0 to 4. Shared string 1 is the empty text.
  return format(164, u"yyyy\\-mm\\-dd") + format(165, u"#,##0.00") + xf(0) + xf(14) + xf(164) + xf(165) + xf(46) +
         sst({u"借方", u""});
}

// Only the field that matches kind is compared, so the helpers below leave all other fields at
// their defaults.
struct Expect {
  CellKind kind;
  double number = 0;  // Float and DateTime
  int64_t integer = 0;
  bool boolean = false;
  ErrorValue error = ErrorValue::Null;
  std::string text;
};

Expect Int(int64_t n) { return {CellKind::Int, 0, n, false, ErrorValue::Null, {}}; }
Expect Float(double x) { return {CellKind::Float, x, 0, false, ErrorValue::Null, {}}; }
Expect Date(double x) { return {CellKind::DateTime, x, 0, false, ErrorValue::Null, {}}; }
Expect Bool(bool b) { return {CellKind::Bool, 0, 0, b, ErrorValue::Null, {}}; }
Expect Err(ErrorValue e) { return {CellKind::Error, 0, 0, false, e, {}}; }
Expect Text(std::string t) { return {CellKind::Text, 0, 0, false, ErrorValue::Null, std::move(t)}; }

struct CellCase {
  const char* name;
  std::string records;  // cells at A1
  Expect expect;
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

class XlsCellMapping : public testing::TestWithParam<CellCase> {};

// Every case writes one cell at A1, so the sheet must be 1 x 1. Only the value field belonging to
// the read kind is compared, and an Empty cell compares nothing.
TEST_P(XlsCellMapping, GivesTheCellKindAndValue) {
  const auto& c = GetParam();
  auto sheet = read_stream(sheet1(c.records, styles()));
  ASSERT_EQ(sheet.height, 1u);
  ASSERT_EQ(sheet.width, 1u);
  const auto& got = sheet.cells[0];
  ASSERT_EQ(got.kind, c.expect.kind);
  switch (got.kind) {
    case CellKind::Int: EXPECT_EQ(got.integer, c.expect.integer); break;
    case CellKind::Float:
    case CellKind::DateTime: EXPECT_DOUBLE_EQ(got.number, c.expect.number); break;
    case CellKind::Bool: EXPECT_EQ(got.boolean, c.expect.boolean); break;
    case CellKind::Error: EXPECT_EQ(got.error, c.expect.error); break;
    case CellKind::Text: EXPECT_EQ(sheet.text(got), c.expect.text); break;
    case CellKind::Empty: break;
  }
}

const double nan = std::numeric_limits<double>::quiet_NaN();

// The lambda turns each case name into its test name, so names must stay unique and use only
// letters, digits and underscores. The scaled RK forms divide by 100: rk_int100(1234) gives 12.34,
// and setting the low bit on rk_float(1.5) gives 0.015. XF 99 is past the five-entry table, so its
// number stays a Float.
INSTANTIATE_TEST_SUITE_P(
    Records, XlsCellMapping,
    testing::Values(
        // Numbers: only the RK integer form is an Int.
        CellCase{"rk_integer", rk(0, 0, rk_int(-42)), Int(-42)},
        CellCase{"rk_integer_scaled", rk(0, 0, rk_int100(1234)), Float(12.34)},
        CellCase{"rk_float", rk(0, 0, rk_float(2.5)), Float(2.5)},
        CellCase{"rk_float_scaled", rk(0, 0, rk_float(1.5) | 1), Float(0.015)},
        CellCase{"number_integral_stays_float", number(0, 0, 7.0), Float(7.0)},
        CellCase{"number_custom_non_date", number(0, 0, 1234.5, 3), Float(1234.5)},
        CellCase{"number_not_finite", number(0, 0, nan), Err(ErrorValue::Num)},
        // Dates by the XF's number format, whatever the record.
        CellCase{"number_builtin_date", number(0, 0, 45292.75, 1), Date(45292.75)},
        CellCase{"number_custom_date", number(0, 0, 45292, 2), Date(45292)},
        CellCase{"rk_integer_date", rk(0, 0, rk_int(45292), 1), Date(45292)},
        CellCase{"duration", number(0, 0, 1.5, 4), Date(1.5)},
        CellCase{"xf_beyond_table_is_no_date", number(0, 0, 3, 99), Float(3)},
        // Booleans and error values.
        CellCase{"bool", boolerr(0, 0, 1, false), Bool(true)},
        CellCase{"error_na", boolerr(0, 0, 0x2A, true), Err(ErrorValue::NA)},
        CellCase{"error_div0", boolerr(0, 0, 0x07, true), Err(ErrorValue::Div0)},
        CellCase{"error_getting_data", boolerr(0, 0, 0x2B, true),
                 Err(ErrorValue::GettingData)},
        // Texts.
        CellCase{"label_sst", label_sst(0, 0, 0), Text("借方")},
        CellCase{"label_sst_empty_text_counts", label_sst(0, 0, 1), Text("")},
        CellCase{"label", label(0, 0, u"摘要"), Text("摘要")},
        // Formula cached results.
        CellCase{"formula_number", formula(0, 0, f64(3.25)), Float(3.25)},
        CellCase{"formula_date", formula(0, 0, f64(45292), 1), Date(45292)},
        CellCase{"formula_bool", formula(0, 0, special_result(1, 1)), Bool(true)},
        CellCase{"formula_error", formula(0, 0, special_result(2, 0x07)),
                 Err(ErrorValue::Div0)},
        CellCase{"formula_text", formula(0, 0, special_result(0)) + string_record(u"合计"),
                 Text("合计")},
        CellCase{"formula_text_after_shared_formula",
                 formula(0, 0, special_result(0)) + rec(0x04BC, std::string(10, '\0')) + string_record(u"x"),
                 Text("x")},
        CellCase{"formula_empty_text", formula(0, 0, special_result(3)), Text("")},
        CellCase{"formula_text_without_string_record", formula(0, 0, special_result(0)), Text("")},
        // A later record for the same cell replaces the earlier one.
        CellCase{"last_record_wins", number(0, 0, 1) + label(0, 0, u"b"), Text("b")}),
    [](const auto& info) { return std::string(info.param.name); });

// In 1904 mode the serial is moved by 1462 days, so 0 becomes 1462 and 43830 becomes 45292, which
// is 2024-01-01 in the 1900 base. Only date cells move; a plain number keeps its value, and an
// explicit date mode 0 reads like the default.
TEST(XlsDates, Serials1904AreMovedToThe1900Base) {
  struct Case {
    const char* name;
    std::string globals;
    std::string records;
    CellKind kind;
    double number;
  };
  const Case cases[] = {
      {"1904 date", datemode_1904() + styles(), number(0, 0, 0, 1), CellKind::DateTime, 1462},
      {"1904 rk date", datemode_1904() + styles(), rk(0, 0, rk_int(43830), 1), CellKind::DateTime, 45292},
      {"1904 formula date", datemode_1904() + styles(), formula(0, 0, f64(0.5), 1), CellKind::DateTime, 1462.5},
      {"1904 plain number", datemode_1904() + styles(), number(0, 0, 10), CellKind::Float, 10},
      {"1900 date", styles(), number(0, 0, 61, 1), CellKind::DateTime, 61},
      {"date mode 0", rec(0x0022, u16(0)) + styles(), number(0, 0, 61, 1), CellKind::DateTime, 61},
  };
  for (const auto& c : cases) {
    auto sheet = read_stream(sheet1(c.records, c.globals));
    ASSERT_EQ(sheet.cells.size(), 1u) << c.name;
    EXPECT_EQ(sheet.cells[0].kind, c.kind) << c.name;
    EXPECT_DOUBLE_EQ(sheet.cells[0].number, c.number) << c.name;
  }
}

// The integer form holds 30 bits, from -536870912 to 536870911, which are the two ends tested. The
// scaled integer -250 gives -2.5.
TEST(XlsRk, DecodesEveryForm) {
  struct Case {
    uint32_t rk;
    bool is_int;
    double value;
  };
  const Case cases[] = {
      {rk_int(0), true, 0},
      {rk_int(536870911), true, 536870911},    // largest 30-bit integer
      {rk_int(-536870912), true, -536870912},  // smallest
      {rk_int100(-250), false, -2.5},
      {rk_float(-0.125), false, -0.125},
      {rk_float(std::ldexp(1.0, 1000)), false, std::ldexp(1.0, 1000)},
  };
  for (const auto& c : cases) {
    auto n = workbook::xls::decode_rk(c.rk);
    EXPECT_EQ(n.is_int, c.is_int) << c.value;
    EXPECT_DOUBLE_EQ(n.is_int ? double(n.integer) : n.number, c.value);
  }
}

// Row 4, column 2 (C5) and row 8, column 4 (E9) bound the range, giving 5 rows of 3 columns. Of
// those 15 cells, 2 hold values and 13 are empty. The blank records outside that range do not
// widen it.
TEST(XlsUsedRange, SpansOnlyCellsWithValues) {
  // Values in C5 and E9; a blank A1 and blanks in row 21 carry formatting only.
  auto sheet = read_stream(sheet1(blank(0, 0) + number(8, 4, 2) + rk(4, 2, rk_int(1)) +
                                  rec(0x00BE, cell(20, 0, 0) + u16(0) + u16(0) + u16(3))));
  EXPECT_EQ(sheet.first_row, 4u);
  EXPECT_EQ(sheet.first_col, 2u);
  ASSERT_EQ(sheet.height, 5u);
  ASSERT_EQ(sheet.width, 3u);
  EXPECT_EQ(sheet.row(0)[0].kind, CellKind::Int);
  EXPECT_EQ(sheet.row(4)[2].kind, CellKind::Float);
  size_t empty = 0;
  for (const auto& c : sheet.cells) empty += c.kind == CellKind::Empty;
  EXPECT_EQ(empty, 13u);
}

TEST(XlsUsedRange, LastCellOfTheSheetAlone) {
  // The grid starts at the used range, not at A1: one cell far down is a 1 x 1 sheet.
  auto sheet = read_stream(sheet1(number(65535, 255, 1)));
  EXPECT_EQ(sheet.first_row, 65535u);
  EXPECT_EQ(sheet.first_col, 255u);
  EXPECT_EQ(sheet.cells.size(), 1u);
}

TEST(XlsUsedRange, SheetWithoutValuesIsEmpty) {
  // A sheet holding only blank records has no used range at all.
  auto sheet = read_stream(sheet1(blank(3, 3)));
  EXPECT_TRUE(sheet.empty());
  EXPECT_EQ(sheet.width, 0u);
}

TEST(XlsCells, MulRkFillsConsecutiveColumns) {
  // substr keeps the 4 bytes for row and column, dropping the XF, because the MULRK pairs below
  // carry their own XF.
  std::string body = cell(2, 1, 0).substr(0, 4);  // row, first column
  // The pairs use XF 0, 1 and 0, so column 1 reads as Int, column 2 as a built-in date, and column
  // 3 as Float. The trailing 3 is the last column, making the row 3 cells wide.
  body += u16(0) + u32(rk_int(5)) + u16(1) + u32(rk_int(45292)) + u16(0) + u32(rk_float(0.5)) + u16(3);
  auto sheet = read_stream(sheet1(rec(0x00BD, body), styles()));
  ASSERT_EQ(sheet.width, 3u);
  auto row = sheet.row(0);
  EXPECT_EQ(row[0].kind, CellKind::Int);
  EXPECT_EQ(row[0].integer, 5);
  EXPECT_EQ(row[1].kind, CellKind::DateTime);
  EXPECT_EQ(row[2].kind, CellKind::Float);
  EXPECT_DOUBLE_EQ(row[2].number, 0.5);
}

TEST(XlsCells, EmbeddedChartRecordsAreNotCells) {
  // A chart object inside the sheet brings its own BOF..EOF; its records are not the sheet's.
  auto sheet = read_stream(sheet1(number(0, 0, 1) + bof(0x0600, 0x0020) + number(40, 40, 9) + rec(0x000A, "") +
                                  number(1, 0, 2)));
  EXPECT_EQ(sheet.height, 2u);
  EXPECT_EQ(sheet.width, 1u);
}

// Rows 9 down to 0 are written with row r in column r % 3. A limit of 3 keeps rows 0 to 2 whatever
// order they came in, and those rows span columns 0 to 2, so row 2 column 2 holds the value 2.
TEST(XlsCells, RowLimitKeepsTheTopRows) {
  std::string records;
  for (uint16_t r = 10; r-- > 0;) records += number(r, r % 3, r);  // rows in reverse order
  workbook::ReadOptions options;
  options.row_limit = 3;
  auto sheet = read_stream(sheet1(records), "Sheet1", options);
  EXPECT_EQ(sheet.first_row, 0u);
  EXPECT_EQ(sheet.height, 3u);
  EXPECT_EQ(sheet.width, 3u);
  EXPECT_DOUBLE_EQ(sheet.row(2)[2].number, 2);
}

}  // namespace
