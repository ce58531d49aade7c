/*
 * Tests how a sheet's used range becomes JSON: an array of row arrays with one JSON value per
 * cell. The first tests cover each cell kind, including how dates are turned into text by
 * serial_date_text and how texts are escaped by append_json_string. The last tests cover the
 * chunked path. convert_rows_parallel fills ChunkResults with indexed chunks of up to 10,000 rows,
 * convert_rows_chunked adds a single chunk, and assemble_grid joins the chunks. Sheets are built
 * by make_sheet from rows of cells, which can also be given the first row and column of the range.
 */
#include "utils/sheet_grid.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sheet_grid_fixtures.h"

namespace {

using fixtures::TestCell;
using fixtures::Date;
using fixtures::make_sheet;
using workbook::ErrorValue;
using json = nlohmann::json;

// Wraps one cell in a 1 x 1 sheet, so each expected result is that cell's JSON inside "[[" and
// "]]".
std::string one_cell_grid(const TestCell& cell) { return utils::sheet_grid_json(make_sheet({{cell}})); }

TEST(SheetGridCells, EachKindMapsToItsJsonValue) {
  struct Case {
    TestCell cell;
    std::string json;  // the cell's JSON text inside [[...]]
  };
  // The int64 extremes must print every digit. Floats keep a decimal point or exponent even when
  // integral ("7.0", "-0.0"). Error values become quoted "Error: ..." texts, and a date serial
  // becomes ISO date text.
  const Case cases[] = {
      {std::monostate{}, "null"},
      {int64_t{7}, "7"},
      {int64_t{-42}, "-42"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      // an integral float stays a float
      {7.0, "7.0"},
      {-0.0, "-0.0"},
      {1234567.89, "1234567.89"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {true, "true"},
      {false, "false"},
      {std::string("凭证编号"), "\"凭证编号\""},
      {std::string(""), "\"\""},
      {ErrorValue::Div0, "\"Error: #DIV/0!\""},
      {ErrorValue::NA, "\"Error: #N/A\""},
      {ErrorValue::Name, "\"Error: #NAME?\""},
      {ErrorValue::Null, "\"Error: #NULL!\""},
      {ErrorValue::Num, "\"Error: #NUM!\""},
      {ErrorValue::Ref, "\"Error: #REF!\""},
      {ErrorValue::Value, "\"Error: #VALUE!\""},
      {ErrorValue::GettingData, "\"Error: #DATA!\""},
      {Date{45292}, "\"2024-01-01\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one_cell_grid(c.cell), "[[" + c.json + "]]") << c.json;
  }
}

// Only parsing tells the JSON types apart: 7 reads as an integer, while 7.0 reads as a float
// because the float is written with its decimal point.
TEST(SheetGridCells, IntegersAndFloatsKeepTheirJsonType) {
  const auto grid = json::parse(utils::sheet_grid_json(make_sheet({{int64_t{7}, 7.0, 2.5}})));
  EXPECT_TRUE(grid[0][0].is_number_integer());
  EXPECT_TRUE(grid[0][1].is_number_float());
  EXPECT_TRUE(grid[0][2].is_number_float());
}

// memcmp compares the bits, so a value that parses back close but not identical fails.
// 9007199254740993.0 is stored as the nearest double, and that stored value is the one that must
// come back.
TEST(SheetGridCells, FloatsRoundTripExactly) {
  const double values[] = {0.1 + 0.2, 1.0 / 3.0, DBL_MAX, -DBL_MIN, 123456789.125, 9007199254740993.0, 1e-7};
  for (double value : values) {
    const auto grid = json::parse(one_cell_grid(value));
    const double back = grid[0][0].get<double>();
    EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << grid.dump();
  }
}

// JSON has no form for NaN or either infinity, so each must make the whole conversion throw.
TEST(SheetGridCells, NonFiniteFloatsFailTheConversion) {
  for (double value : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_ANY_THROW(one_cell_grid(value)) << value;
  }
}

// Serial 0 is 1899-12-30 and serial 2 is 1900-01-01. Serial 60 gives 1900-02-28 and serial 61
// gives 1900-03-01, so no 29 February 1900 appears, while 36585 lands on the real 2000-02-29. The
// fractional and NaN cases pin down the text expected for each of those inputs.
TEST(SheetGridDates, SerialsCountFromThe1900Base) {
  struct Case {
    double serial;
    const char* text;
  };
  const Case cases[] = {
      {45292, "2024-01-01"}, {45292.75, "2024-01-01"}, {61, "1900-03-01"}, {60, "1900-02-28"},
      {1, "1899-12-31"},     {1.5, "1900-01-01"},      {2, "1900-01-01"},  {0, "1899-12-30"},
      {0.999, "1899-12-31"}, {2958465, "9999-12-31"}, {36526, "2000-01-01"}, {36585, "2000-02-29"},
      {std::nan(""), "1900-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::serial_date_text(c.serial), c.text) << c.serial;
}

// Serials -693593 and 2958465 are the first and last days, 0001-01-01 and 9999-12-31. One day
// beyond either end, or any huge or infinite value, throws std::out_of_range, and a date cell
// holding such a serial fails the grid conversion.
TEST(SheetGridDates, SerialsBeyondTheCalendarFail) {
  for (double serial : {2958466.0, -693594.0, 1e300, -1e300, std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(utils::serial_date_text(serial), std::out_of_range) << serial;
  }
  EXPECT_EQ(utils::serial_date_text(-693593), "0001-01-01");
  EXPECT_ANY_THROW(one_cell_grid(Date{1e12}));
}

TEST(SheetGridTexts, AreEscapedAndRepairedIntoValidJson) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
      {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\b\f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"摘要：收到货款 €", "\"摘要：收到货款 €\""},
      {"emoji \xF0\x9F\x98\x80", "\"emoji \xF0\x9F\x98\x80\""},
      // invalid UTF-8 from a client file: each maximal bad piece becomes one U+FFFD
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xE4\xB8", "\"\xEF\xBF\xBD\""},                                      // truncated 中
      {"\xE4\xB8" "x", "\"\xEF\xBF\xBD" "x\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                          // overlong
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},          // surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
      {"\x80", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    utils::append_json_string(out, c.text);
    EXPECT_EQ(out, c.json) << c.json;
    EXPECT_TRUE(json::accept(out)) << c.json;
  }
}

// make_sheet's 4 and 2 place the first value at row index 4, column index 2. Shorter rows are
// padded with null up to the widest row's 3 cells, and the row given as {} becomes three nulls.
TEST(SheetGridShape, RowsSpanTheUsedRangeWithNullsForEmptyCells) {
  // values in C5:E9 of the sheet: the grid starts at its first row and column
  auto sheet = make_sheet({{std::string("科目编号"), std::monostate{}, std::string("期末余额")},
                           {int64_t{1001}},
                           {},
                           {std::monostate{}, std::monostate{}, 1.5},
                           {std::monostate{}, true}},
                          4, 2);
  EXPECT_EQ(utils::sheet_grid_json(sheet),
            R"([["科目编号",null,"期末余额"],[1001,null,null],[null,null,null],[null,null,1.5],[null,true,null]])");
  // A sheet with no cells gives an empty outer array.
  EXPECT_EQ(utils::sheet_grid_json(workbook::Sheet{}), "[]");
}

TEST(SheetGridShape, TextIndexOutsideTheStringTableFails) {
  auto sheet = make_sheet({{std::string("a")}});
  // The sheet has only one text, so index 5 points past its string table.
  sheet.cells[0].text = 5;
  EXPECT_ANY_THROW(utils::sheet_grid_json(sheet));
}

// Row r holds the integer r and the text "行" followed by r, so every row has two cells and its
// contents can be checked from its position.
workbook::Sheet numbered_rows(size_t count) {
  fixtures::Rows rows(count);
  for (size_t r = 0; r < count; ++r) rows[r] = {static_cast<int64_t>(r), std::string("行") + std::to_string(r)};
  return make_sheet(rows);
}

// Rows are cut into chunks of at most 10,000; for example 25,000 rows give 10,000, 10,000 and
// 5,000. Chunk indexes must run 0, 1, 2 in the order results.chunks yields them, and zero rows
// give no chunk at all.
TEST(SheetGridChunks, SplitIntoTenThousandRowChunks) {
  struct Case {
    size_t rows;
    std::vector<size_t> chunk_rows;
  };
  const Case cases[] = {
      {0, {}}, {1, {1}}, {10'000, {10'000}}, {10'001, {10'000, 1}}, {25'000, {10'000, 10'000, 5'000}},
  };
  for (const auto& c : cases) {
    const auto sheet = numbered_rows(c.rows);
    utils::ChunkResults results;
    utils::convert_rows_parallel(sheet, results);
    std::vector<size_t> sizes;
    size_t expected_index = 0;
    for (const auto& [index, chunk] : results.chunks) {
      EXPECT_EQ(index, expected_index++);
      sizes.push_back(chunk.rows);
    }
    EXPECT_EQ(sizes, c.chunk_rows) << c.rows << " rows";
  }
}

// 25,000 rows span three chunks, so this checks that the joined grid keeps the rows in sheet order
// across chunk borders.
TEST(SheetGridChunks, GridArrivesInSheetOrder) {
  const auto grid = json::parse(utils::sheet_grid_json(numbered_rows(25'000)));
  ASSERT_EQ(grid.size(), 25'000u);
  for (size_t r = 0; r < grid.size(); ++r) {
    ASSERT_EQ(grid[r][0].get<int64_t>(), static_cast<int64_t>(r));
    ASSERT_EQ(grid[r][1].get<std::string>(), "行" + std::to_string(r));
  }
}

// The chunks are added with indexes 2, 0 and 1 in that order, and assemble_grid must still emit
// rows 0 to 4 in sheet order.
TEST(SheetGridChunks, AssemblyGoesByChunkIndexNotByCompletion) {
  const auto sheet = numbered_rows(5);
  utils::ChunkResults results;
  // chunks finishing last-first, of uneven sizes
  utils::convert_rows_chunked(sheet, 2, 3, 2, results);
  utils::convert_rows_chunked(sheet, 0, 0, 1, results);
  utils::convert_rows_chunked(sheet, 1, 1, 2, results);
  EXPECT_EQ(utils::assemble_grid(results), R"([[0,"行0"],[1,"行1"],[2,"行2"],[3,"行3"],[4,"行4"]])");
}

TEST(SheetGridChunks, FailureInALaterChunkFailsTheWholeConversion) {
  auto sheet = numbered_rows(25'000);
  // With two cells per row, cell 44,444 is column 0 of row 22,222, which lies in the third chunk
  // (rows 20,000 to 24,999). Its infinity must fail the whole conversion with std::domain_error.
  sheet.cells[2 * 22'222] = fixtures::make_cell(sheet, std::numeric_limits<double>::infinity());
  EXPECT_THROW(utils::sheet_grid_json(sheet), std::domain_error);
}

}  // namespace
