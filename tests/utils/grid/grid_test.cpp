#include "utils/grid/grid_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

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
  EXPECT_EQ(grid->cell_count(), 8u);

  auto empty = utils::parse_grid(" [ ] ");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->rows(), 0u);
}

TEST(Grid, MalformedInputIsRefused) {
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
           {5e-324, "5e-324"},
           {std::numeric_limits<double>::infinity(), "inf"},
           {-std::numeric_limits<double>::infinity(), "-inf"},
           {std::numeric_limits<double>::quiet_NaN(), "nan"},
       }) {
    EXPECT_EQ(utils::format_grid_float(c.value), c.text) << c.text;
  }
}

namespace {

// What a read gave, comparable: each cell's kind and value (texts by content), or the message.
std::string outcome(const std::expected<utils::Grid, std::string>& grid) {
  if (!grid) return "error: " + grid.error();
  std::string out;
  for (size_t r = 0; r < grid->rows(); ++r) {
    out += '[';
    for (size_t c = 0; c < grid->row_size(r); ++c) {
      const auto cell = grid->cell(r, c);
      out += std::to_string(static_cast<int>(cell.kind)) + ':';
      out += cell.kind == utils::Grid::Kind::String ? std::string(grid->string(cell.payload)) : std::to_string(cell.payload);
      out += ',';
    }
    out += ']';
  }
  return out;
}

}  // namespace

// The one-pass read takes the common form and hands everything else to the checked read: either
// way the cells and the messages must be the checked read's own.
TEST(Grid, OnePassReadAgreesWithTheCheckedRead) {
  const std::string cases[] = {
      // numbers at the edges of 64 bits, of the float range and of the quick conversion
      "[[-9223372036854775808, -9223372036854775809, 9223372036854775807, 9223372036854775808]]",
      "[[18446744073709551615, 18446744073709551616, 123456789012345678901234567890, -123456789012345678901]]",
      "[[0, -0, -0.0, 0.0, 0.1e1, 1E+2, 1e-2, 2.5E-3, 1e22, 1e23, 9007199254740993, 9007199254740993.0]]",
      "[[1.7976931348623157e308, 4.9e-324, 2.2250738585072014e-308, 1e-400, 0.30000000000000004]]",
      "[[123456789012345678.5, 1234567890123456789.25, 0.000000000000000000000001, 100000000000000000000000.5]]",
      "[[1e400]]", "[[-1e400]]", "[[00]]", "[[01]]", "[[1.]]", "[[.5]]", "[[-]]", "[[+1]]", "[[1e]]", "[[1e+]]",
      "[[1x]]", "[[0x10]]", "[[1.5.5]]", "[[--1]]",
      // strings and escapes
      R"([["", "a", "\"\\\/\b\f\n\r\t", "\u00e9\u4E2D\u0000", "\ud83d\ude00", "\ud800", "\udc00x", "\ud800\u0041"]])",
      R"([["\x"]])", R"([["\u12"]])", R"([["\u12G4"]])", "[[\"a\tb\"]]", "[[\"a\x01\"]]", "[[\"a\x7f\"]]",
      "[[\"unclosed]]", "[[\"\xff\"]]", "[[\"\xe4\xb8\"]]", "[[1]]\xff",
      // atoms, structure, blanks
      "[[null, true, false]]", "[[nul]]", "[[nullx]]", "[[truefalse]]", "[[True]]", "[[tru]]",
      " \t\r\n[ [ 1 ,\n2 ] , [ ] ] \n", "[]", "[ ]", "", "   ", "[", "[[]", "[[]]]", "[[1],]", "[,[1]]", "[[,1]]",
      "[[1]] x", "[[1]]\x01", std::string("[[1]]\0", 6), "[[1] [2]]", "[1]", "[[1], 2]", "{}", "[{}]", "[[1], {\"a\": 1}]",
      // cells holding arrays and objects: read through by the checked read alone
      "[[[1, [2]], {\"a\": {\"b\": 1}}, []]]", "[[[1, tru]]]", "[[{\"a\" 1}]]",
      "[[" + std::string(600, '[') + std::string(600, ']') + "]]",
      "[[" + std::string(300, '[') + std::string(300, ']') + "]]",
  };
  for (const auto& text : cases) {
    const std::string checked = outcome(utils::parse_grid_checked(text));
    EXPECT_EQ(outcome(utils::parse_grid(text)), checked) << text;
    // read in pieces, cut wherever the piece size puts the cuts
    for (size_t piece : {1, 2, 3, 5, 8}) EXPECT_EQ(outcome(utils::parse_grid(text, 0, piece)), checked) << piece << text;
  }
}

// A large grid is read in pieces cut before a row, found from the quotes before the cut: texts
// holding what looks like a row start, escaped quotes and runs of backslashes must not move a cut.
TEST(Grid, PiecesGiveTheWholeReadWhereverTheCutsFall) {
  const std::string rows[] = {
      R"(["a","],[\"b\"]",1.5,null])",
      R"([])",
      R"(["\\",  "\\\"[", true, -12, "中文[\"]"])",
      "\n [\"" + std::string(40, '[') + "\\\\\\\"\", 3]",
      R"([false,"\u4e2d\n\t",0.25e2])",
  };
  std::string text = "[";
  for (int i = 0; i < 40; ++i) text += std::string(i ? "," : "") + rows[i % 5];
  text += "]";
  const std::string whole = outcome(utils::parse_grid_checked(text));
  ASSERT_EQ(whole.rfind("error", 0), std::string::npos) << whole;
  for (size_t piece = 1; piece <= 97; ++piece) {
    EXPECT_EQ(outcome(utils::parse_grid(text, 0, piece)), whole) << piece;
  }
  // a cell holding an array, a broken row: the checked read's cells and message, from any cuts
  for (const std::string& other : {text.substr(0, text.size() - 1) + ",[[1,[2]],\"x\"]]",
                                   text.substr(0, 200) + "," + text.substr(210)}) {
    const std::string checked = outcome(utils::parse_grid_checked(other));
    for (size_t piece : {1, 7, 64}) EXPECT_EQ(outcome(utils::parse_grid(other, 0, piece)), checked) << piece;
  }
}

TEST(Grid, LongNumbersAreTheNearestFloat) {
  // simdjson 3.0's own value of these is -1.8e-18; the array in a cell sends the second text to
  // the checked read
  for (const char* text : {"[[-0.1844674407370955161407370956789551615, 0.1844674407370955161407370956789551615]]",
                           "[[-0.1844674407370955161407370956789551615, 0.1844674407370955161407370956789551615, [1]]]"}) {
    auto grid = utils::parse_grid(text);
    ASSERT_TRUE(grid) << grid.error();
    std::string scratch;
    EXPECT_EQ(grid->text(0, 0, scratch), "-0.1844674407370955") << text;
    EXPECT_EQ(grid->text(0, 1, scratch), "0.1844674407370955") << text;
  }
}

TEST(Grid, TextsOfEveryLengthComeBackWhole) {
  // the arena keeps the length of a text of 16 MiB and more beside it
  for (size_t length : {size_t{0}, size_t{17}, (size_t{1} << 24) - 2, (size_t{1} << 24) - 1}) {
    const std::string text(length, 'x');
    for (const std::string& escaped : {text, text + "\\n"}) {
      auto grid = utils::parse_grid("[[\"" + escaped + "\", \"after\"]]");
      ASSERT_TRUE(grid) << grid.error();
      const std::string expected = escaped == text ? text : text + "\n";
      EXPECT_TRUE(grid->string(grid->cell(0, 0).payload) == expected) << length;
      EXPECT_EQ(grid->string(grid->cell(0, 1).payload), "after") << length;
    }
  }
}

// A grid written in place: blocks fill their own room, and a block written past it stops
// there instead of writing into the next block's.
TEST(Grid, BlocksWrittenInPlace) {
  const std::vector<utils::Grid::Extent> extents = {{2, 1, 3}, {1, 1, 0}, {3, 2, 5}};
  utils::Grid grid = utils::Grid::laid_out(extents);
  utils::Grid::Filler third(grid, {3, 2, 3}, extents[2]);  // written first: order is free
  third.push_string("hello");
  third.end_row();
  third.push_int(7);
  third.push_null();
  third.end_row();
  utils::Grid::Filler first(grid, {0, 0, 0}, extents[0]);
  first.push_string("abc");
  first.push_bool(true);
  first.end_row();
  utils::Grid::Filler second(grid, {2, 1, 3}, extents[1]);
  second.push_float(1.5);
  second.end_row();
  const std::vector<std::vector<std::string>> whole = {{"abc", "true"}, {"1.5"}, {"hello"}, {"7", ""}};
  EXPECT_EQ(texts_of(grid), whole);

  struct Case {
    const char* name;
    void (*write)(utils::Grid::Filler&);
  };
  const Case overruns[] = {
      {"a text longer than the room", [](utils::Grid::Filler& f) { f.push_string("abcd"); }},
      {"one cell too many", [](utils::Grid::Filler& f) { f.push_null(), f.push_null(), f.push_null(); }},
      {"one row too many", [](utils::Grid::Filler& f) { f.end_row(), f.end_row(); }},
  };
  for (const Case& c : overruns) {
    utils::Grid::Filler block(grid, {0, 0, 0}, extents[0]);
    EXPECT_THROW(c.write(block), std::logic_error) << c.name;
    // the first block written again, the others as they were
    utils::Grid::Filler again(grid, {0, 0, 0}, extents[0]);
    again.push_string("abc");
    again.push_bool(true);
    again.end_row();
    EXPECT_EQ(texts_of(grid), whole) << c.name;
  }
}
