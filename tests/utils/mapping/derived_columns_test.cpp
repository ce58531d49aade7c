// The columns a submission derives, rule for rule as the mapping page derived them on its copy
// of the grid: dates (with the journal's carry-down), direction, account type, voucher type.

#include "utils/mapping/derived_columns.h"

#include <gtest/gtest.h>

#include "utils/intake/held_sheet.h"
#include "utils/grid/grid_json.h"

namespace {

using nlohmann::json;
using utils::SheetType;

// One descriptor per title, with dataKey equal to its position, an empty label and repeat false.
json descriptors(const std::vector<std::string>& titles) {
  json out = json::array();
  for (size_t i = 0; i < titles.size(); ++i) out.push_back({{"dataKey", i}, {"title", titles[i]}, {"label", ""}, {"repeat", false}});
  return out;
}

struct Derived {
  std::string error;
  json rows;
  json columns;
  std::vector<std::string> added;  // titles of the appended descriptors
};

// Runs derive_columns on rows parsed from their JSON text, over a clearing balance that defaults
// to year 2022, account 1000 / 客商辅助, one row cut at the top and none at the bottom; clearing_over
// replaces only the keys it names. Returns the error text, or the derived rows and descriptors
// with the titles of every appended descriptor in added.
Derived derive(const json& rows, const std::vector<std::string>& titles, SheetType type, const json& clearing_over,
               const json& direction_rows = json()) {
  json clearing = {{"year", 2022}, {"account_num", "1000"}, {"account_name", "客商辅助"}, {"before_num", 1},
                   {"after_num", 0}, {"column_name", ""}, {"keywords", ""}};
  clearing.update(clearing_over);
  const auto grid = utils::parse_grid(rows.dump());
  // A fixture that fails to parse is reported here and then returned as the error "<no grid>", so
  // the test fails instead of dereferencing an empty grid.
  EXPECT_TRUE(grid && rows.is_array()) << rows.dump();
  if (!grid) return {"<no grid>", {}, {}, {}};
  auto derived = utils::derive_columns(*grid, descriptors(titles), *utils::parse_clearing_balance(clearing), type,
                                       direction_rows);
  if (!derived) return {derived.error(), {}, {}, {}};
  Derived out{"", json::parse(utils::grid_rows_json(derived->grid, 0, derived->grid.rows())), derived->columns, {}};
  for (size_t i = titles.size(); i < out.columns.size(); ++i) out.added.push_back(out.columns[i]["title"]);
  return out;
}

// The last n cells of every row.
json tails(const json& rows, size_t n) {
  json out = json::array();
  // Each row must hold at least n cells, since row.end() - n has to stay inside the row.
  for (const auto& row : rows) out.push_back(json(std::vector<json>(row.end() - static_cast<std::ptrdiff_t>(n), row.end())));
  return out;
}

// Expected descriptor of an appended 会计年 or 会计月: label 有则选, the fixed width, background and
// padding, and repeat false.
json dated(const std::string& title, size_t key) {
  return {{"dataKey", key}, {"title", title}, {"label", "有则选"}, {"width", 160}, {"background", "#efefef"},
          {"padding", 0}, {"repeat", false}};
}
// Expected descriptor of any other appended column; it has no repeat key, so equality also checks
// that the key is absent.
json appended(const std::string& title, const std::string& label, size_t key) {
  return {{"dataKey", key}, {"title", title}, {"label", label}, {"width", 160}, {"background", "#efefef"}, {"padding", 0}};
}

// Error text expected when a posting date in the kept rows is not a string, including an empty
// cell carried down as 0.
const std::string kNotText = "记账时间格式错误，必须为‘yyyy-mm-dd’或‘mm-dd’格式";
const std::string kNoYear = "会计年度不能为空";

TEST(DateColumns, TheMonthIsReadFromThePostingDate) {
  // A month is found wherever four, two and two digits run with an optional - or / between them,
  // so surrounding text or a missing separator still yields one, while a one-digit month, dots or
  // a missing year yield null.
  const std::vector<std::pair<std::string, json>> cases = {
      {"2022-03-15", "03"}, {"2022/03/15", "03"}, {"20220315", "03"}, {"凭证日期 2022-11-02 补录", "11"},
      {"2022-3-15", nullptr}, {"2022.03.15", nullptr}, {"03-15", nullptr}, {"x2022-0315y", "03"},
  };
  for (const auto& [date, month] : cases) {
    const Derived d = derive({{"记账时间", "会计年", "凭证编号"}, {date, 2022, 1}}, {"记账时间", "会计年", "凭证编号"},
                             SheetType::Chronological, json::object());
    ASSERT_EQ(d.error, "") << date;
    EXPECT_EQ(d.added, (std::vector<std::string>{"会计月", "凭证种类"}));
    // Row 0 is the header cut by before_num 1, so its month is null, while 记账凭证 is written on
    // every row.
    EXPECT_EQ(tails(d.rows, 2), json({{nullptr, "记账凭证"}, {month, "记账凭证"}})) << date;
  }
}

TEST(DateColumns, ThePostingDateRoadAsThePageWalkedIt) {
  struct Case {
    std::string name;
    json rows;
    std::vector<std::string> titles;
    SheetType type;
    json clearing;
    size_t tail;
    json expected;  // the last `tail` cells of each row
  };
  // In the first case after_num 1 also cuts the last row, so only rows 1 and 2 get months while
  // the year text and voucher type go on every row; in the second, null counts cut nothing, and
  // the kept header yields a null month because its text holds no date.
  const std::vector<Case> cases = {
      {"rows outside the kept range get no month; year first, then month",
       json::parse(R"([["日期", 1], ["2022-01-05", 1], ["2022-02-05", 2], ["2022-03-05", 3]])"), {"记账时间", "凭证编号"},
       SheetType::Chronological, {{"before_num", 1}, {"after_num", 1}}, 3,
       {{"2022", nullptr, "记账凭证"}, {"2022", "01", "记账凭证"}, {"2022", "02", "记账凭证"}, {"2022", nullptr, "记账凭证"}}},
      {"a kept header row gets null; empty counts are 0", json::parse(R"([["记账时间", "凭证号"], ["2022-01-05", 1]])"),
       {"记账时间", "凭证编号"}, SheetType::Subsidiary, {{"before_num", nullptr}, {"after_num", nullptr}}, 2,
       json::parse(R"([["2022", null], ["2022", "01"]])")},
      {"the 会计日 column plays no part", {{"h", "h", "h", "h"}, {"2022-04-09", 2022, 30, 1}},
       {"记账时间", "会计年", "会计日", "凭证编号"}, SheetType::Chronological, json::object(), 2,
       {{nullptr, "记账凭证"}, {"04", "记账凭证"}}},
  };
  for (const Case& c : cases) {
    const Derived d = derive(c.rows, c.titles, c.type, c.clearing);
    ASSERT_EQ(d.error, "") << c.name;
    json expected = c.expected;
    // The clearing balance's account code and name, then 记账凭证, are the three cells expected behind
    // the dates.
    if (c.type == SheetType::Subsidiary) {  // account type and voucher type follow the dates
      for (auto& row : expected) row.insert(row.end(), {"1000", "客商辅助", "记账凭证"});
      EXPECT_EQ(tails(d.rows, c.tail + 3), expected) << c.name;
    } else {
      EXPECT_EQ(tails(d.rows, c.tail), expected) << c.name;
    }
  }
}

TEST(DateColumns, WithAllThreeMappedNothingChangesEmptyCellsIncluded) {
  // With 记账时间, 会计年, 会计月 and 凭证种类 all mapped nothing is appended and the all-null row is not
  // filled, so rows and descriptors come back equal to the input.
  const json grid = {{"h", "h", "h", "h", "h"}, {"2022-01-05", 2022, 1, 1, "记"}, {nullptr, nullptr, nullptr, nullptr, nullptr}};
  const Derived d = derive(grid, {"记账时间", "会计年", "会计月", "凭证编号", "凭证种类"}, SheetType::Chronological, json::object());
  EXPECT_EQ(d.rows, grid);
  EXPECT_EQ(d.columns.size(), 5u);
}

TEST(DateColumns, AppendedDescriptorsCountOneMoreThanTheListBeforeThem) {
  // Each appended dataKey is the length of the list before it plus one: three descriptors give 4,
  // then 5, then 6, the 不适用 column counting like any other; a grid whose only row is cut still
  // gets the descriptors.
  const Derived d = derive({{"a", "b", "c"}}, {"记账时间", "凭证编号", "不适用"}, SheetType::Chronological, json::object());
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(json(std::vector<json>(d.columns.begin() + 3, d.columns.end())),
            json({dated("会计年", 4), dated("会计月", 5), appended("凭证种类", "有则选", 6)}));
}

json carry_grid() {
  // A title row and a header, then two vouchers whose later lines hold null, "", 0 or false in the
  // date and number cells, each of which the test expects to be filled from above.
  return {{nullptr, nullptr, "序时账"}, {"日期", "凭证号", "摘要"}, {"2022-01-05", 1, "a"}, {nullptr, nullptr, "b"},
          {"", 0, "c"}, {"2022-02-07", 2, "d"}, {false, nullptr, "e"}};
}

TEST(CarryDown, LaterLinesOfAVoucherTakeItsDateAndNumber) {
  const Derived d = derive(carry_grid(), {"记账时间", "凭证编号", "业务说明"}, SheetType::Chronological, {{"before_num", 2}});
  ASSERT_EQ(d.error, "");
  json seen = json::array();
  // Cells 0 and 1 are the date and number after the carry-down, cell 4 the appended 会计月 (会计年 is
  // cell 3); rows 0 and 1, cut by before_num 2, get no month, yet row 0 is still filled.
  for (const auto& row : d.rows) seen.push_back({row[0], row[1], row[4]});
  // Above the first filled date: 0 after the year walk, then the last date of the grid.
  EXPECT_EQ(seen, json({{"2022-02-07", 2, nullptr}, {"日期", "凭证号", nullptr}, {"2022-01-05", 1, "01"},
                        {"2022-01-05", 1, "01"}, {"2022-01-05", 1, "01"}, {"2022-02-07", 2, "02"},
                        {"2022-02-07", 2, "02"}}));
}

TEST(CarryDown, WithOneWalkRowsAboveTheFirstFilledNumberGetZero) {
  // Mapping 会计年 onto the 摘要 column leaves a single walk, so the 0 written into row 0 is not
  // replaced by the grid's last values as in the test above.
  const Derived d = derive(carry_grid(), {"记账时间", "凭证编号", "会计年"}, SheetType::Chronological, {{"before_num", 2}});
  ASSERT_EQ(d.error, "");
  json seen = json::array();
  for (size_t r = 0; r < 4; ++r) seen.push_back({d.rows[r][0], d.rows[r][1]});
  EXPECT_EQ(seen, json({{0, 0}, {"日期", "凭证号"}, {"2022-01-05", 1}, {"2022-01-05", 1}}));
}

TEST(CarryDown, TheSubsidiaryLeavesEmptyCellsAndCannotReadAMonthFromThem) {
  // 辅助明细账 carries nothing down, so the null date in kept row 3 refuses the whole sheet.
  const Derived d = derive(carry_grid(), {"记账时间", "凭证编号", "会计年"}, SheetType::Subsidiary, {{"before_num", 2}});
  EXPECT_EQ(d.error, kNotText);
}

TEST(DateColumns, YearAndMonthMappedWithoutAPostingDate) {
  struct Case {
    std::string name;
    json rows;
    std::vector<std::string> titles;
    SheetType type;
    json clearing;
    json expected_dates;  // the last cell (记账时间) of each row, and the year text when appended
    json expected_front;  // the first four cells of row 2 after the carry-down, or null
  };
  // Without 记账时间 it is built as year-month-day from the parts' text, unpadded, with day 28 when
  // 会计日 is not mapped; with 会计年 missing too, a year column holding the clearing balance's year is
  // appended before it. Header rows are built the same way, hence "2022-月-28" and "年-月-日".
  const std::vector<Case> cases = {
      {"month only: the year field and a date ending in -28", {{"月", "凭证号"}, {3, 1}, {"11", 2}},
       {"会计月", "凭证编号"}, SheetType::Chronological, json::object(),
       json::parse(R"([["2022", "2022-月-28"], ["2022", "2022-3-28"], ["2022", "2022-11-28"]])"), nullptr},
      {"序时账: year, month and day cells carried separately",
       {{"年", "月", "日", "号"}, {2021, 5, 7, 1}, {nullptr, nullptr, nullptr, nullptr}, {2021, 6, nullptr, 2}},
       {"会计年", "会计月", "会计日", "凭证编号"}, SheetType::Chronological, json::object(),
       {{"年-月-日"}, {"2021-5-7"}, {"2021-5-7"}, {"2021-6-7"}}, {2021, 5, 7, 1}},
      {"序时账: an empty year cell above the first filled one takes the year field", {{nullptr, 1, 1}, {2021, 2, 2}},
       {"会计年", "会计月", "凭证编号"}, SheetType::Chronological, {{"year", 2019}}, {{"2019-1-28"}, {"2021-2-28"}}, nullptr},
      {"序时账: an empty year field carried as null", {{nullptr, 1, 1}, {2021, 2, 2}},
       {"会计年", "会计月", "凭证编号"}, SheetType::Chronological, {{"year", nullptr}}, {{"null-1-28"}, {"2021-2-28"}}, nullptr},
      {"辅助明细账: empty parts stand as null, nothing is filled",
       {{"年", "月", "日", "号"}, {2021, 5, 7, 1}, {nullptr, nullptr, nullptr, nullptr}},
       {"会计年", "会计月", "会计日", "凭证编号"}, SheetType::Subsidiary, json::object(),
       {{"年-月-日"}, {"2021-5-7"}, {"null-null-null"}}, {nullptr, nullptr, nullptr, nullptr}},
      {"parts are written in their text forms", {{2021.5, true, 1}}, {"会计年", "会计月", "凭证编号"},
       SheetType::Subsidiary, {{"before_num", 0}}, {{"2021.5-true-28"}}, nullptr},
  };
  for (const Case& c : cases) {
    const Derived d = derive(c.rows, c.titles, c.type, c.clearing);
    ASSERT_EQ(d.error, "") << c.name;
    // the date columns come before the account type (辅助明细账) and the voucher type
    const size_t after = c.type == SheetType::Subsidiary ? 3 : 1;
    const size_t width = c.expected_dates[0].size();
    json dates = json::array();
    for (const auto& row : d.rows) {
      dates.push_back(json(std::vector<json>(row.end() - static_cast<std::ptrdiff_t>(after + width),
                                             row.end() - static_cast<std::ptrdiff_t>(after))));
    }
    EXPECT_EQ(dates, c.expected_dates) << c.name;
    // expected_front checks the mapped year, month, day and number of row 2 after the carry-down,
    // which on 辅助明细账 stay null.
    if (!c.expected_front.is_null()) {
      EXPECT_EQ(json(std::vector<json>(d.rows[2].begin(), d.rows[2].begin() + 4)), c.expected_front) << c.name;
    }
    const std::vector<std::string> dated_titles = width == 2 ? std::vector<std::string>{"会计年", "记账时间"}
                                                             : std::vector<std::string>{"记账时间"};
    EXPECT_EQ(std::vector<std::string>(d.added.begin(), d.added.begin() + static_cast<std::ptrdiff_t>(width)), dated_titles)
        << c.name;
  }
}

TEST(DateColumns, EachFailureHasItsMessage) {
  struct Case {
    std::string name;
    json rows;
    std::vector<std::string> titles;
    SheetType type;
    json clearing;
    std::string message;
  };
  const json base = json::parse(R"([["a", "b"], ["x", 1]])");
  // The two sheet types word the missing-column message differently; a number or truth value as
  // kept posting date, or an empty one carried as 0 when no rows are cut, gives kNotText; a null
  // year field matters only when no 会计年 column is mapped.
  const std::vector<Case> cases = {
      {"neither 记账时间 nor 会计月 on 序时账", base, {"会计年", "凭证编号"}, SheetType::Chronological, json::object(),
       "表头必须包含‘记账时间’或‘会计月’"},
      {"neither 记账时间 nor 会计月 on 辅助明细账", base, {"会计年", "凭证编号"}, SheetType::Subsidiary, json::object(),
       "表头必须包含‘记账时间’或‘会计年’、‘会计月’"},
      {"a kept posting date that is a number", {{"h", "h", "h"}, {20220105, 2022, 1}}, {"记账时间", "会计年", "凭证编号"},
       SheetType::Chronological, json::object(), kNotText},
      {"a kept posting date that is a truth value", {{"h", "h", "h"}, {true, 2022, 1}}, {"记账时间", "会计年", "凭证编号"},
       SheetType::Subsidiary, json::object(), kNotText},
      {"an empty posting date above the first filled one on 序时账 (carried 0)", {{nullptr, 2022, 1}, {"2022-01-05", 2022, 1}},
       {"记账时间", "会计年", "凭证编号"}, SheetType::Chronological, {{"before_num", 0}}, kNotText},
      {"the year field null with a posting date", {{"h", "h", "h"}, {"2022-01-01", 1, 1}}, {"记账时间", "会计月", "凭证编号"},
       SheetType::Chronological, {{"year", nullptr}}, kNoYear},
      {"the year field null with a month only", {{"h", "h"}, {1, 1}}, {"会计月", "凭证编号"}, SheetType::Subsidiary,
       {{"year", nullptr}}, kNoYear},
  };
  for (const Case& c : cases) EXPECT_EQ(derive(c.rows, c.titles, c.type, c.clearing).error, c.message) << c.name;
  // The year field 0 is a year, not an empty field.
  const std::pair<SheetType, json> zero_year[] = {
      {SheetType::Chronological, {"0", "0-3-28", "记账凭证"}},
      {SheetType::Subsidiary, {"0", "0-3-28", "1000", "客商辅助", "记账凭证"}},
  };
  // For year 0 the appended year text is "0" and the date "0-3-28"; 辅助明细账 puts its account code
  // and name before 记账凭证.
  for (const auto& [type, tail] : zero_year) {
    const Derived zero = derive({{"h", "h"}, {3, 1}}, {"会计月", "凭证编号"}, type, {{"year", 0}});
    ASSERT_EQ(zero.error, "");
    EXPECT_EQ(tails(zero.rows, tail.size())[1], tail);
  }
  // A mapped year column does not need the field.
  EXPECT_EQ(derive({{"h", "h", "h"}, {"2022-01-01", 2022, 1}}, {"记账时间", "会计年", "凭证编号"}, SheetType::Chronological,
                   {{"year", nullptr}})
                .error,
            "");
}

// Nine rows mapping first digits "1" to "9" to a direction; only the entry for "1" can be changed,
// so a test can show that the table passed in decides.
json direction_table(const std::string& first = "借") {
  json rows = json::array();
  const char* directions[] = {"借", "贷", "贷", "贷", "借", "贷", "借", "贷", "借"};
  for (int i = 0; i < 9; ++i) rows.push_back({{"first_num", std::to_string(i + 1)}, {"borrowing", i ? directions[i] : first}});
  return rows;
}

TEST(OtherColumns, TheCustomDirectionFollowsTheFirstDigitOfTheCodeEveryRowIncluded) {
  // The direction comes from the first character of the code's text: "6001" gives row 6's 贷 and
  // the number 1001 gives 借, while "0101", "A01", null, true, -5 and the header, with no matching
  // digit, get ""; the row cut by before_num still gets its cell.
  const json rows = {{"科目编号", "x"}, {"6001", 1}, {1001, 2}, {"0101", 3}, {"A01", 4}, {nullptr, 5}, {true, 6}, {-5, 7}};
  Derived d = derive(rows, {"科目编号", "科目名称"}, SheetType::Balance, json::object(), direction_table());
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(tails(d.rows, 1), json({{""}, {"贷"}, {"借"}, {""}, {""}, {""}, {""}, {""}}));
  // The appended 借贷方向 is required (必选) and takes dataKey 3 after two descriptors.
  EXPECT_EQ(d.columns[2], appended("借贷方向", "必选", 3));
  // The table as edited decides; a mapped 借贷方向 takes nothing.
  d = derive({{"1001"}}, {"科目编号"}, SheetType::Balance, {{"before_num", 0}}, direction_table("贷"));
  EXPECT_EQ(d.rows, json::parse(R"([["1001", "贷"]])"));
  // With 借贷方向 mapped, the null direction table is never needed and no column is added.
  d = derive(json::parse(R"([["1001", "借"]])"), {"科目编号", "借贷方向"}, SheetType::Balance, json::object(), json());
  EXPECT_EQ(d.rows, json::parse(R"([["1001", "借"]])"));
  EXPECT_EQ(d.columns.size(), 2u);
}

TEST(OtherColumns, AccountTypeColumnsCodeThenNameInEveryRow) {
  // On an Auxiliary sheet the clearing balance's account code and name are appended to every row,
  // including the one cut by before_num, and no 凭证种类 is added.
  const Derived d = derive({{"a"}, {"b"}}, {"x"}, SheetType::Auxiliary, {{"account_num", "2000"}, {"account_name", "部门"}});
  EXPECT_EQ(d.rows, json({{"a", "2000", "部门"}, {"b", "2000", "部门"}}));
  EXPECT_EQ(json(std::vector<json>(d.columns.begin() + 1, d.columns.end())),
            json({appended("核算项目类型编号", "必选", 2), appended("核算项目类型名称", "必选", 3)}));
}

TEST(OtherColumns, TheVoucherTypeOnlyWithoutATitleContaining凭证种类) {
  // A title containing 凭证种类 anywhere, as 原凭证种类 does, suppresses the appended voucher type; only
  // without one do the fifth cell and a descriptor with dataKey 5 appear.
  for (const auto& [title, added] : std::vector<std::pair<std::string, bool>>{{"凭证编号", true}, {"凭证种类", false}, {"原凭证种类", false}}) {
    const Derived d = derive({{"h", "2022-01-05", 2022, 1}, {1, "2022-01-05", 2022, 1}},
                             {title, "记账时间", "会计年", "会计月"}, SheetType::Chronological, json::object());
    EXPECT_EQ(d.rows[1].size(), added ? 5u : 4u) << title;
    if (added) {
      EXPECT_EQ(d.rows[1][4], "记账凭证");
      EXPECT_EQ(d.columns[4], appended("凭证种类", "有则选", 5));
    }
  }
}

// Rows are derived in blocks on the pool: the carry-down walks go on across blocks as down one
// sheet, wherever the blocks end (empty runs longer than a block, the top rows before any value).
TEST(DerivedBlocks, EveryBlockingGivesTheWholeSheetsRows) {
  struct Case {
    const char* name;
    std::vector<std::string> titles;
    SheetType type;
    json clearing;
  };
  // One case per derivation path: a posting date with both carry-down walks, separate year, month
  // and day, a month with the year field, the detail ledger, and a balance sheet's direction
  // column.
  const Case cases[] = {
      {"posting date, two walks", {"记账时间", "凭证编号", "摘要"}, SheetType::Chronological, json::object()},
      {"year, month, day", {"会计年", "会计月", "会计日", "凭证编号"}, SheetType::Chronological, json::object()},
      {"month only", {"会计月", "凭证编号", "摘要"}, SheetType::Chronological, {{"year", 2023}}},
      {"detail", {"记账时间", "会计年", "凭证编号", "摘要"}, SheetType::Subsidiary, json::object()},
      {"balance", {"科目编号", "科目名称", "期初余额"}, SheetType::Balance, json::object()},
  };
  // Only first digits 1 and 2 have a direction, so codes 1000 + 37r starting with 3 exercise the
  // empty result as well.
  const json direction = json::array({{{"first_num", "1"}, {"borrowing", "借"}}, {{"first_num", "2"}, {"borrowing", "贷"}}});
  for (const Case& c : cases) {
    json rows = json::array({c.titles});
    // runs of empty cells of several lengths, the first rows empty, a row short of its columns
    for (int r = 1; r < 60; ++r) {
      json row = json::array();
      for (size_t k = 0; k < c.titles.size(); ++k) {
        // the detail ledger carries nothing down: its posting dates are all there
        const bool kept = c.type == SheetType::Subsidiary && c.titles[k] == "记账时间";
        // Rows 1 to 3 are empty, the modular test empties about two in five other cells, and rows
        // 21 to 30 form a ten-row empty run longer than most block sizes below.
        const bool empty = !kept && (r < 4 || (r * 7 + static_cast<int>(k) * 3) % 5 < 2 || (r > 20 && r < 31));
        if (empty) row.push_back(k % 2 ? json("") : json(nullptr));
        else if (c.titles[k] == "记账时间") row.push_back("2022-" + std::string(r % 12 < 9 ? "0" : "") + std::to_string(r % 12 + 1) + "-05");
        else if (c.titles[k] == "科目编号") row.push_back(std::to_string(1000 + r * 37));
        else row.push_back(r % 3 ? json(r) : json(std::to_string(r)));
      }
      if (r == 40) row.erase(row.size() - 1);
      rows.push_back(row);
    }
    json clearing = {{"year", 2022}, {"account_num", "1000"}, {"account_name", "客商辅助"}, {"before_num", 1},
                     {"after_num", 0}, {"column_name", ""}, {"keywords", ""}};
    clearing.update(c.clearing);
    const auto grid = utils::parse_grid(rows.dump());
    ASSERT_TRUE(grid);
    const auto parsed = utils::parse_clearing_balance(clearing);
    // A block of 1'000'000 rows holds the 60-row sheet at once, so this result is the reference
    // every smaller blocking must reproduce exactly, rows and descriptors alike.
    const auto whole = utils::derive_columns(*grid, descriptors(c.titles), *parsed, c.type, direction, 1'000'000);
    ASSERT_TRUE(whole) << c.name << ": " << whole.error();
    const std::string expected = utils::grid_rows_json(whole->grid, 0, whole->grid.rows());
    for (size_t block : {1, 2, 3, 7, 16, 59}) {
      const auto derived = utils::derive_columns(*grid, descriptors(c.titles), *parsed, c.type, direction, block);
      ASSERT_TRUE(derived) << c.name << " " << block;
      EXPECT_EQ(utils::grid_rows_json(derived->grid, 0, derived->grid.rows()), expected) << c.name << " " << block;
      EXPECT_EQ(derived->columns, whole->columns) << c.name << " " << block;
    }
  }
  // a posting date that is not a text refuses the sheet from whichever block holds it
  const auto grid = utils::parse_grid(R"([["记账时间","凭证编号"],["2022-01-05",1],["2022-01-06",2],[20220107,3]])");
  const json clearing = {{"year", 2022}, {"account_num", ""}, {"account_name", ""}, {"before_num", 1},
                         {"after_num", 0}, {"column_name", ""}, {"keywords", ""}};
  ASSERT_TRUE(utils::parse_clearing_balance(clearing));
  // The bad date sits in row 3, the last block for sizes 1 and 2 and the only block for size 4.
  for (size_t block : {1, 2, 4}) {
    const auto derived = utils::derive_columns(*grid, descriptors({"记账时间", "凭证编号"}),
                                               *utils::parse_clearing_balance(clearing), SheetType::Chronological, json(), block);
    ASSERT_FALSE(derived) << block;
    EXPECT_EQ(derived.error(), kNotText);
  }
}

TEST(OtherColumns, TheHeldGridIsLeftAsItWas) {
  // The derived copy fills the null date and number by carry-down, so its JSON differs, while the
  // held grid must print exactly as before.
  const auto grid = utils::parse_grid(R"([["日期","号"],[null,1],["2022-01-05",null]])");
  const std::string before = utils::grid_rows_json(*grid, 0, grid->rows());
  json clearing = {{"year", 2022}, {"account_num", ""}, {"account_name", ""}, {"before_num", 2}, {"after_num", 0},
                   {"column_name", ""}, {"keywords", ""}};
  auto derived = utils::derive_columns(*grid, descriptors({"记账时间", "凭证编号"}), *utils::parse_clearing_balance(clearing),
                                       SheetType::Chronological, json());
  ASSERT_TRUE(derived);
  EXPECT_EQ(utils::grid_rows_json(*grid, 0, grid->rows()), before);
  EXPECT_NE(utils::grid_rows_json(derived->grid, 0, derived->grid.rows()), before);
}

}  // namespace
