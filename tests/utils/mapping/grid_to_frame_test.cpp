/*
 * Checks grid_to_frame, which turns a held grid, its column descriptors and the clearing balance
 * into a frame. Descriptors name columns by position, and one labelled 其他 removes the grid column
 * its dataKey points at; malformed input throws GridConversionFailure, while columns the sheet
 * lacks come back as an error message. Rows are then cut at top and bottom, rows without a code
 * dropped, keyword rows filtered and cells trimmed, and the movement columns become rounded
 * numbers. normalize_amount, keyword_pattern, normalize_amount_column and set_column are also
 * tested on their own.
 */
#include "utils/mapping/grid_to_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cleaning_fixtures.h"

using cleaning_fixtures::grid_of;
using nlohmann::json;
using utils::ClearingBalance;
using utils::GridConversionFailure;

namespace {

// A descriptor kept under title, with the label equal to the title; for kept columns the dataKey
// plays no part, their position decides.
json kept(const std::string& title, uint64_t key = 0) {
  return {{"background", ""}, {"dataKey", key}, {"title", title}, {"label", title}, {"width", 100}};
}
// A 其他 descriptor: it removes grid column key, whatever its own position in the list.
json other(uint64_t key) {
  return {{"background", ""}, {"dataKey", key}, {"title", "其他"}, {"label", "其他"}, {"width", 100}};
}
// Descriptors for titles in order, with dataKeys 0, 1, 2, … matching their positions.
json titled(std::initializer_list<const char*> titles) {
  json out = json::array();
  uint64_t key = 0;
  for (auto t : titles) out.push_back(kept(t, key++));
  return out;
}

const std::vector<std::string_view> kCodeOnly = {"科目编号"};
const std::vector<std::string_view> kMovements = {"借方发生额", "贷方发生额"};

// Requires only 科目编号 by default; a failure is reported by the EXPECT and yields an empty frame, so
// later checks fail rather than crash.
frame::Frame convert(const json& rows, const json& descriptors, const ClearingBalance& clearing = {},
                     std::span<const std::string_view> required = kCodeOnly) {
  auto result = utils::grid_to_frame(grid_of(rows), descriptors, clearing, required, kMovements);
  EXPECT_TRUE(result) << result.error();
  return result ? std::move(*result) : frame::Frame();
}

std::vector<std::string> texts(const frame::Frame& f, std::string_view name) {
  std::vector<std::string> out;
  const frame::Column* c = f.find(name);
  if (c == nullptr) return {"<no column>"};
  // Null cells show as "<missing>" so they can be told from empty text.
  for (size_t i = 0; i < c->size(); ++i) out.emplace_back(c->is_valid(i) ? c->texts().at(i) : "<missing>");
  return out;
}

// Rows "r0".."r9" under a header-less grid of codes and names.
json ten_rows() {
  json rows = json::array();
  for (int i = 0; i < 10; ++i) rows.push_back({"r" + std::to_string(i), "name"});
  return rows;
}

}  // namespace

TEST(GridToFrame, CellTextsAndExtraCells) {
  const json rows = json::parse(R"json([["c", "a", "b"],
      ["1", null, true, "extra"],
      ["2", 12, -3],
      ["3", 0.5, 1e21],
      ["4", [1], {"k": 2}]])json");
  // Row 0 stays as data because nothing is cut by default. Nulls, arrays and objects become empty
  // text, numbers and booleans their JSON text (1e21 as "1e+21"), and the fourth cell of row 1,
  // named by no descriptor, is dropped.
  auto f = convert(rows, titled({"科目编号", "A", "B"}));
  EXPECT_EQ(f.names(), (std::vector<std::string>{"科目编号", "A", "B"}));
  EXPECT_EQ(texts(f, "A"), (std::vector<std::string>{"a", "", "12", "0.5", ""}));
  EXPECT_EQ(texts(f, "B"), (std::vector<std::string>{"b", "true", "-3", "1e+21", ""}));
}

TEST(GridToFrame, UnexpectedFailures) {
  const json three = json::parse(R"json([["1", "a", "b"], ["2", "c", "d"]])json");
  struct Case {
    const char* what;
    json rows;
    json descriptors;
  };
  // Each case throws: no rows, a row shorter than the first, one column removed twice, a repeated
  // title, fewer descriptors than cells, a descriptor without label, with a null title or a
  // negative dataKey, and descriptors that are not an array.
  const std::vector<Case> cases = {
      {"empty grid", json::array(), titled({"科目编号"})},
      {"short row", json::parse(R"json([["1", "a", "b"], ["2", "c"]])json"), titled({"科目编号", "A", "B"})},
      {"other removes twice", three, json::array({kept("科目编号"), other(1), other(1)})},
      {"duplicate title", three, titled({"科目编号", "科目名称", "科目名称"})},
      {"fewer descriptors", three, titled({"科目编号", "A"})},
      {"descriptor without label", three, json::array({kept("科目编号"), kept("A"), json{{"background", ""}, {"dataKey", 2}, {"title", "B"}, {"width", 1}}})},
      {"descriptor with null title", three, json::array({kept("科目编号"), kept("A"), json{{"background", ""}, {"dataKey", 2}, {"title", nullptr}, {"label", "B"}, {"width", 1}}})},
      {"descriptor with negative dataKey", three, json::array({kept("科目编号"), kept("A"), json{{"background", ""}, {"dataKey", -1}, {"title", "B"}, {"label", "B"}, {"width", 1}}})},
      {"descriptors not a list", three, json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_THROW((void)utils::grid_to_frame(grid_of(c.rows), c.descriptors, {}, kCodeOnly, kMovements), GridConversionFailure)
        << c.what;
  }
}

TEST(GridToFrame, ColumnsTheSheetDoesNotHaveAreNamedInTheError) {
  const json three = json::parse(R"json([["1", "a", "b"], ["2", "c", "d"]])json");
  // Retitled 不适用 but still labelled 其他, this descriptor still removes column 7, which a three-cell
  // sheet lacks.
  json dropped_far = json::array({kept("科目编号"), other(7), kept("B")});
  dropped_far[1]["title"] = "不适用";
  struct Case {
    const char* what;
    json descriptors;
    std::string named;  // what the message names
  };
  // A kept descriptor is numbered by its 1-based position and a removal by its dataKey plus one,
  // followed by its title in brackets when it has one; several are joined by 、.
  const std::vector<Case> cases = {
      {"one descriptor more than cells", titled({"科目编号", "A", "B", "借贷方向"}), "第 4 列（借贷方向）"},
      {"two more", titled({"科目编号", "A", "B", "借贷方向", "核算项目"}), "第 4 列（借贷方向）、第 5 列（核算项目）"},
      {"more after a removal", json::array({kept("科目编号"), other(1), kept("B"), kept("期初数")}), "第 4 列（期初数）"},
      {"removal past the end", dropped_far, "第 8 列（不适用）"},
      {"removal just past the end", json::array({kept("科目编号"), kept("A"), kept("B"), other(3)}), "第 4 列（其他）"},
      {"untitled", json::array({kept("科目编号"), kept("A"), kept("B"), kept("")}), "第 4 列"},
  };
  for (const auto& c : cases) {
    auto result = utils::grid_to_frame(grid_of(three), c.descriptors, {}, kCodeOnly, kMovements);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), "文件中没有" + c.named + "，请确认列的设置与文件内容是否匹配") << c.what;
  }
}

TEST(GridToFrame, DescriptorsStandForColumnsByPosition) {
  const json rows = json::parse(R"json([["1", "x", "n1", "借"], ["2", "y", "n2", "贷"]])json");
  // Three grid columns in use, the fourth cells of each row named by the fourth descriptor.
  const json three_cells = json::parse(R"json([["1", "x", "n1"], ["2", "y", "n2"]])json");
  // Removing column 1 leaves columns 0 and 2, which the two kept titles take in order although
  // 科目名称 gives dataKey 1.
  auto removed = convert(three_cells, json::array({kept("科目编号"), other(1), kept("科目名称", 1)}));
  EXPECT_EQ(removed.names(), (std::vector<std::string>{"科目编号", "科目名称"}));
  EXPECT_EQ(texts(removed, "科目名称"), (std::vector<std::string>{"n1", "n2"}));

  // The dataKey of a kept descriptor, here 4, 5 or 0, does not move it off column 3.
  for (uint64_t key : {4, 5, 0}) {
    auto f = convert(rows, json::array({kept("科目编号", 0), other(1), kept("科目名称", 2), kept("借贷方向", key)}));
    EXPECT_EQ(texts(f, "借贷方向"), (std::vector<std::string>{"借", "贷"})) << key;
  }

  // Several removals with different keys; the kept titles fill the columns left, in order.
  auto f = convert(rows, json::array({other(3), kept("科目编号", 9), other(1), kept("科目名称", 9)}));
  EXPECT_EQ(f.names(), (std::vector<std::string>{"科目编号", "科目名称"}));
  EXPECT_EQ(texts(f, "科目名称"), (std::vector<std::string>{"n1", "n2"}));
}

TEST(GridToFrame, MissingRequiredColumns) {
  const json rows = json::parse(R"json([["1", "x"]])json");
  const std::vector<std::string_view> required = {"科目编号", "科目名称", "借贷方向", "借方发生额"};
  // Missing titles are listed in the order of required, not of the descriptors.
  auto result = utils::grid_to_frame(grid_of(rows), titled({"科目编号", "借贷方向"}), {}, required, kMovements);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "文件缺少所需列：科目名称、借方发生额，请确认选择的目标数据表类型与文件内容是否匹配");

  // With column 1 removed no descriptor carries 科目名称, so it is reported missing.
  auto removed = utils::grid_to_frame(grid_of(rows), json::array({kept("科目编号"), other(1)}), {},
                                      std::vector<std::string_view>{"科目编号", "科目名称"}, kMovements);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "文件缺少所需列：科目名称，请确认选择的目标数据表类型与文件内容是否匹配");
}

TEST(GridToFrame, TopAndBottomCuts) {
  struct Case {
    std::optional<int64_t> before;
    std::optional<uint64_t> after;
    std::vector<std::string> rows;
  };
  auto range = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("r" + std::to_string(i));
    return out;
  };
  // before_num cuts that many rows from the top, or keeps only the last |n| when negative, so -20
  // and INT64_MIN keep all ten; after_num then cuts from the bottom of what remains, as -3 with 1
  // gives r7 and r8. Cuts that meet or pass the row count, UINT64_MAX and 8 with 2 included, leave
  // no rows but both columns.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, range(0, 10)},
      {2, 1, range(2, 9)},
      {-3, std::nullopt, range(7, 10)},
      {-3, 1, range(7, 9)},
      {-20, std::nullopt, range(0, 10)},
      {20, std::nullopt, {}},
      {10, std::nullopt, {}},
      {INT64_MIN, std::nullopt, range(0, 10)},
      {std::nullopt, 10, {}},
      {std::nullopt, 15, {}},
      {std::nullopt, UINT64_MAX, {}},
      {std::nullopt, 9, range(0, 1)},
      {8, 2, {}},
  };
  for (const auto& c : cases) {
    ClearingBalance clearing;
    clearing.before_num = c.before;
    clearing.after_num = c.after;
    auto f = convert(ten_rows(), titled({"科目编号", "科目名称"}), clearing);
    EXPECT_EQ(texts(f, "科目编号"), c.rows) << c.before.value_or(0) << " " << c.after.value_or(0);
    EXPECT_EQ(f.width(), 2u);
  }
}

TEST(GridToFrame, RowsWithoutCodeAreRemovedBeforeTheTrim) {
  // Codes that are null, empty or the text "null" drop the row; "  " and a pair of quotes survive
  // because dropping comes before the trim, and then trim to empty codes.
  const json rows = json::parse(R"json([[null, "a"], ["", "b"], ["  ", "c"], ["null", "d"], ["\"\"", "e"], ["1", "f"]])json");
  auto f = convert(rows, titled({"科目编号", "科目名称"}));
  EXPECT_EQ(texts(f, "科目名称"), (std::vector<std::string>{"c", "e", "f"}));
  EXPECT_EQ(texts(f, "科目编号"), (std::vector<std::string>{"", "", "1"}));
}

TEST(GridToFrame, TallSheetsKeepEveryRowInOrder) {
  // built in blocks of rows on the pool and joined: every kept row once, in the sheet's order,
  // rows without a code left out wherever they fall
  json rows = json::array();
  // Every seventh row from i = 3 has a null code, and each name is wrapped in spaces and quotes
  // for the trim to strip.
  for (int i = 0; i < 50'000; ++i) rows.push_back({i % 7 == 3 ? json(nullptr) : json(i), " \"n" + std::to_string(i) + "\" ", ""});
  auto f = convert(rows, titled({"科目编号", "科目名称", "空"}));
  std::vector<std::string> codes, names_expected;
  for (int i = 0; i < 50'000; ++i) {
    if (i % 7 == 3) continue;
    codes.push_back(std::to_string(i));
    names_expected.push_back("n" + std::to_string(i));
  }
  EXPECT_TRUE(texts(f, "科目编号") == codes);
  EXPECT_TRUE(texts(f, "科目名称") == names_expected);
  // An empty text cell stays "" rather than becoming missing.
  EXPECT_EQ(texts(f, "空"), std::vector<std::string>(codes.size(), ""));
}

TEST(GridToFrame, KeywordRows) {
  const json rows = json::parse(R"json([["1", "库存现金"], ["2", "本月小计"], ["3", "合计"], ["4", "(小计)"],
      ["5", "a|b)"], ["6", "ABC"], ["7", "abc"], ["8", "x.y"]])json");
  struct Case {
    std::string column;
    std::string keywords;
    std::vector<std::string> codes;
  };
  // The keywords, split on # into alternatives, are searched as a regular expression in
  // column_name and matching rows removed; an empty, unknown or removed column, or no keywords,
  // removes nothing. A trailing # adds an empty alternative that matches every row, and a pattern
  // that does not compile is matched literally, so "(小计" removes only "(小计)". Matching is
  // case-sensitive, ^ and $ anchor the whole cell, and . matches any character.
  const std::vector<Case> cases = {
      {"科目名称", "小计#合计", {"1", "5", "6", "7", "8"}},
      {"科目名称", "", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"", "小计", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"不存在", "小计", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"removed", "小计", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"科目名称", "小计#", {}},
      {"科目名称", "(小计", {"1", "2", "3", "5", "6", "7", "8"}},
      // Invalid as a whole, so even the "|" from "#" is literal.
      {"科目名称", "(小计#a", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"科目名称", "a|b)", {"1", "2", "3", "4", "6", "7", "8"}},
      {"科目名称", "ABC", {"1", "2", "3", "4", "5", "7", "8"}},
      {"科目名称", "^合计$", {"1", "2", "4", "5", "6", "7", "8"}},
      {"科目名称", "x.y#现金", {"2", "3", "4", "5", "6", "7"}},
      {"科目编号", "[2-4]", {"1", "5", "6", "7", "8"}},
  };
  for (const auto& c : cases) {
    ClearingBalance clearing;
    clearing.column_name = c.column;
    clearing.keywords = c.keywords;
    // "removed": the tested column is one that a descriptor labelled 其他 took away.
    const bool removed = c.column == "removed";
    if (removed) clearing.column_name = "科目名称";
    const json descriptors = removed ? json::array({kept("科目编号"), other(1)}) : titled({"科目编号", "科目名称"});
    auto f = convert(rows, descriptors, clearing);
    EXPECT_EQ(texts(f, "科目编号"), c.codes) << c.column << " / " << c.keywords;
  }
}

TEST(GridToFrame, KeywordPattern) {
  EXPECT_EQ(utils::keyword_pattern(""), "");
  EXPECT_EQ(utils::keyword_pattern("小计#合计"), "小计|合计");
  EXPECT_EQ(utils::keyword_pattern("小计#"), "小计|");
  // When the joined pattern does not compile, each special character is escaped instead, and #
  // becomes an escaped \| as in "(a#b".
  EXPECT_EQ(utils::keyword_pattern("(小计"), "\\(小计");
  EXPECT_EQ(utils::keyword_pattern("(a#b"), "\\(a\\|b");
  // The full set of characters the fallback escapes, the backslash included.
  EXPECT_EQ(utils::keyword_pattern("[$&*+-.?]\\^{}~("), "\\[\\$\\&\\*\\+\\-\\.\\?\\]\\\\\\^\\{\\}\\~\\(");
}

TEST(GridToFrame, TrimTakesBlanksAndQuotesOnly) {
  // Spaces and double quotes are stripped in turns from both ends until neither is left, so "  \"
  // x \"  " becomes "x"; the ideographic space, tab and no-break space stay.
  const json rows = json::parse(R"json([["1", "\"ABC \"", "  \" x \"  "], ["2", "\u3000名称", "\tA\u00a0"]])json");
  auto f = convert(rows, titled({"科目编号", "A", "B"}));
  EXPECT_EQ(texts(f, "A"), (std::vector<std::string>{"ABC", "\u3000名称"}));
  EXPECT_EQ(texts(f, "B"), (std::vector<std::string>{"x", "\tA\u00a0"}));
}

TEST(GridToFrame, MovementAmountsBecomeNumbers) {
  const json rows = json::parse(R"json([["1", "1,234.567", 0.00000015, "x"], ["2", 0.125, "(500.00)", "y"]])json");
  // The movement columns become F64 rounded to two places, half away from zero (0.125 to 0.13),
  // with (500.00) read as negative; 其他文本 stays text.
  auto f = convert(rows, titled({"科目编号", "借方发生额", "贷方发生额", "其他文本"}));
  const frame::Column* debit = f.find("借方发生额");
  const frame::Column* credit = f.find("贷方发生额");
  ASSERT_EQ(debit->type(), frame::DType::F64);
  ASSERT_EQ(credit->type(), frame::DType::F64);
  EXPECT_EQ(debit->f64s(), (std::vector<double>{1234.57, 0.13}));
  EXPECT_EQ(credit->f64s(), (std::vector<double>{0, -500}));
  EXPECT_EQ(f.find("其他文本")->type(), frame::DType::Text);
}

// Commas and other characters that are not digits, signs, points or brackets are dropped, so "¥
// 12.5 元" gives 12.5 and "-1.5e5" gives -1.55; a second point or a minus between digits gives 0.
// Rounding is to two places, so 1.005, not exact in binary, gives 1.
TEST(NormalizeAmount, Texts) {
  struct Case {
    const char* text;
    double value;
  };
  // Brackets around the amount, a trailing minus or a Unicode minus make it negative; an unpaired
  // bracket or brackets after the digits leave it positive, and two minus signs give 0.
  for (const Case& c : std::vector<Case>{
           {"1,234.56", 1234.56},
           {"-1,000", -1000},
           {"abc", 0},
           {"", 0},
           {"1.2.3", 0},
           {"0.125", 0.13},
           {"-0.125", -0.13},
           {"1.005", 1},
           {"1.5-7", 0},
           {"+5", 5},
           {"¥ 12.5 元", 12.5},
           {".5", 0.5},
           {"-", 0},
           {".", 0},
           {"-1.5e5", -1.55},
           {"--5", 0},
           // The accounting forms of a negative amount.
           {"(500.00)", -500},
           {"（500.00）", -500},
           {"¥(1,234.50)", -1234.5},
           {"(−5)", -5},
           {"1,000-", -1000},
           {"−5", -5},
           {"－7", -7},
           {"﹣9", -9},
           {"500(含税)", 500},
           {"(500", 500},
           {"500)", 500},
           {"1-2-", 0},
           {"-5-", 0},
           // Decimal digits of every script by their value; other numeric characters spoil the number.
           {"１２３", 123},
           {"1２.５", 12.5},
           {"٤٢", 42},
           {"Ⅻ", 0},
           {"²5", 0},
       }) {
    EXPECT_EQ(utils::normalize_amount(c.text), c.value) << c.text;
  }
  // A rounded zero is zero, never a negative zero.
  for (const char* text : {"-0.001", "-0", "-0.004", "(0.00)", "0.00-"}) {
    EXPECT_EQ(utils::normalize_amount(text), 0) << text;
    EXPECT_FALSE(std::signbit(utils::normalize_amount(text))) << text;
  }
  // 400 nines overflow a double to infinity, and 400 zeros after the point underflow to 0.
  EXPECT_TRUE(std::isinf(utils::normalize_amount(std::string(400, '9'))));
  EXPECT_EQ(utils::normalize_amount("0." + std::string(400, '0') + "1"), 0);
  // The e is dropped like any letter, so "1e308" reads as 1308.
  EXPECT_EQ(utils::normalize_amount("1e308"), 1308);
  // x * 100 overflows: the value stays unrounded.
  EXPECT_EQ(utils::normalize_amount("1" + std::string(307, '0')), 1e307);
}

TEST(NormalizeAmountColumn, ReplacesInPlace) {
  auto f = *frame::Frame::from_columns(
      {frame::Column::text("a", {"x", "y"}), frame::Column::text("期初数", {"1.005", "7"}), frame::Column::text("b", {"p", "q"})});
  // An absent name returns false and leaves the frame alone; a present one is replaced where it
  // stood, keeping the order of names.
  EXPECT_FALSE(utils::normalize_amount_column(f, "期末数"));
  EXPECT_EQ(f.names(), (std::vector<std::string>{"a", "期初数", "b"}));
  EXPECT_TRUE(utils::normalize_amount_column(f, "期初数"));
  EXPECT_EQ(f.names(), (std::vector<std::string>{"a", "期初数", "b"}));
  EXPECT_EQ(f.find("期初数")->f64s(), (std::vector<double>{1, 7}));
  // Now a float column: a second pass is a failure, not a silent conversion.
  EXPECT_THROW(utils::normalize_amount_column(f, "期初数"), GridConversionFailure);

  frame::TextColumnBuilder with_missing("m");
  with_missing.push("3");
  with_missing.push_null();
  auto g = *frame::Frame::from_columns({std::move(with_missing).finish()});
  // A missing cell becomes 0, so the result holds no nulls.
  utils::normalize_amount_column(g, "m");
  EXPECT_EQ(g.find("m")->f64s(), (std::vector<double>{3, 0}));
  EXPECT_EQ(g.find("m")->null_count(), 0u);
}

TEST(SetColumn, ReplacesAppendsAndBroadcasts) {
  auto f = *frame::Frame::from_columns({frame::Column::text("a", {"1", "2"}), frame::Column::text("b", {"3", "4"})});
  // The replacement takes the name passed in, not its own, and keeps the column's place.
  utils::set_column(f, "a", frame::Column::text("ignored", {"x", "y"}));
  EXPECT_EQ(f.names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts(f, "a"), (std::vector<std::string>{"x", "y"}));
  // A new name is appended, and a one-row column is repeated to the frame's height.
  utils::set_column(f, "c", frame::Column::text("c", {"z"}));
  EXPECT_EQ(f.names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(texts(f, "c"), (std::vector<std::string>{"z", "z"}));
  // A length that is neither 1 nor the height throws, and the frame keeps its three columns.
  EXPECT_THROW(utils::set_column(f, "d", frame::Column::text("d", {"1", "2", "3"})), GridConversionFailure);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"a", "b", "c"}));
}
