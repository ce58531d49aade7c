/*
 * Checks that parse_grid reads a JSON array of rows into a Grid, that each cell gives back the
 * right text through Grid::text, and that format_grid_float lays out those texts' floats.
 */
#include "utils/grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns the whole grid into texts row by row; one scratch string is passed to every text call, and
// each result is kept as its own string.
std::vector<std::vector<std::string>> texts_of(const utils::Grid& grid) {
  std::vector<std::vector<std::string>> out;
  std::string scratch;
  for (size_t r = 0; r < grid.rows(); ++r) {
    auto& row = out.emplace_back();
    for (size_t c = 0; c < grid.row_size(r); ++c) row.emplace_back(grid.text(r, c, scratch));
  }
  return out;
}

}  // namespace

TEST(Grid, CellTexts) {
  auto grid = utils::parse_grid(
      R"([[null, true, false, 12, -3, 0.5, 1e21, [1, [2]], {"a": {"b": 1}}, "文本 \"q\" \u4e2d"],
          [18446744073709551615, 9223372036854775807, -9223372036854775808, 123456789012345678901234567890,
           100.0, 0.00000015, -0.0, 1E2, ""]])");
  ASSERT_TRUE(grid) << grid.error();
  // Worked values: null and cells holding an array or object read as empty text.
  // 18446744073709551615 still prints as an integer, while the 30-digit number becomes the nearest
  // double. 1E2 and 100.0 both print as 100.0.
  const std::vector<std::vector<std::string>> expected = {
      {"", "true", "false", "12", "-3", "0.5", "1e+21", "", "", "文本 \"q\" 中"},
      {"18446744073709551615", "9223372036854775807", "-9223372036854775808", "1.2345678901234568e+29", "100.0",
       "1.5e-7", "-0.0", "100.0", ""},
  };
  EXPECT_EQ(texts_of(*grid), expected);
}

TEST(Grid, RaggedAndEmptyRowsAreKept) {
  auto grid = utils::parse_grid(R"([[1, 2, 3], [], [4], [5, 6, 7, 8]])");
  ASSERT_TRUE(grid) << grid.error();
  ASSERT_EQ(grid->rows(), 4u);
  EXPECT_EQ(grid->row_size(0), 3u);
  EXPECT_EQ(grid->row_size(1), 0u);
  EXPECT_EQ(grid->row_size(2), 1u);
  EXPECT_EQ(grid->row_size(3), 4u);
  // Only cells count: 3 + 0 + 1 + 4 = 8, and the empty row adds none.
  EXPECT_EQ(grid->cell_count(), 8u);

  auto empty = utils::parse_grid(" [ ] ");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->rows(), 0u);
}

TEST(Grid, MalformedInputIsRefused) {
  // Refused: roots that are not arrays of arrays, a trailing comma, an unclosed bracket or string,
  // a misspelt atom, rows without a comma between them, and anything after the closing bracket.
  for (const char* text : {"", "{}", "null", "[1, 2]", "[[1], 2]", "[[1], {\"a\": 1}]", "[[1,]", "[[1]", "[[\"x]]",
                           "[[tru]]", "[[1, 2] [3]]", "[[1]] [[2]]", "[[1]] x"}) {
    EXPECT_FALSE(utils::parse_grid(text)) << text;
  }
}

TEST(Grid, FloatLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // Fixed notation runs from 1e-5 up to 1.5e15, with .0 added to whole values. 1e16 and above, and
  // 1e-6 and below, take an exponent without leading zeros. Digits are the shortest that read back
  // as the same double, as 0.1 + 0.2 shows.
  for (const Case& c : std::vector<Case>{
           {100.0, "100.0"},
           {1234.5, "1234.5"},
           {0.001234, "0.001234"},
           {0.5, "0.5"},
           {-2.25, "-2.25"},
           {0.0, "0.0"},
           {-0.0, "-0.0"},
           {1e21, "1e+21"},
           {1.5e-7, "1.5e-7"},
           {-1.5e-7, "-1.5e-7"},
           {1e15, "1000000000000000.0"},
           {1.5e15, "1500000000000000.0"},
           {1e16, "1e+16"},
           {1.25e16, "1.25e+16"},
           {1e-5, "0.00001"},
           {1.5e-5, "0.000015"},
           {1e-6, "1e-6"},
           {0.1 + 0.2, "0.30000000000000004"},
           {123456789.125, "123456789.125"},
           {1e300, "1e+300"},
       }) {
    EXPECT_EQ(utils::format_grid_float(c.value), c.text) << c.text;
  }
}
