/*
 * Tests auxiliary-balance cleaning on grids built in memory. header_of takes a layout's required
 * column titles, grid_of turns Row values into a grid with that header, and clean runs
 * clean_auxiliary_table on it and fails the test on any error. Across the three layout names, the
 * tests check which rows survive and in what order, which columns and types come out, how
 * directions are derived and amounts split, and how the worker reports to a sink and fills the
 * shared per-file auxiliary store.
 */
#include "utils/cleaning/auxiliary_cleaning.h"

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "cleaning_fixtures.h"
#include "recording_sink.h"
#include "utils/core/sheet_columns.h"
#include "utils/core/stores.h"

using cleaning_fixtures::descriptors;
using cleaning_fixtures::skip_header;
using nlohmann::json;

namespace {

// These are the only layout texts cleaning accepts; the worker test shows that even a trailing
// space makes a layout unknown.
constexpr std::string_view kTwoColumns = "余额分借贷两列";
constexpr std::string_view kDirectionColumn = "余额以借贷列反应方向";
constexpr std::string_view kSigned = "余额以正负反应借贷方向";

// One row of the source sheet: its code and item name, and the cells it sets by column title.
struct Row {
  std::string code;
  std::string item;
  std::map<std::string, json> cells = {};
};

std::vector<std::string> header_of(std::string_view layout) {
  // The result of check_balance_layout is dereferenced without a check, so only a valid layout
  // name may be passed.
  auto required = utils::required_columns(utils::SheetType::Auxiliary, *utils::check_balance_layout(layout));
  return {required.begin(), required.end()};
}

// Cells a row does not set: 0 for amounts, "" for directions, a fixed text otherwise.
utils::Grid grid_of(const std::vector<std::string>& header, const std::vector<Row>& rows) {
  json out = json::array();
  out.push_back(header);
  for (const auto& r : rows) {
    json row = json::array();
    for (const auto& title : header) {
      // The order of the tests matters: a title holding both 方向 and 期, such as 期初方向, defaults to
      // "" because the direction check comes before the amount check.
      if (title == "科目编号") row.push_back(r.code);
      else if (title == "核算项目名称") row.push_back(r.item);
      else if (auto it = r.cells.find(title); it != r.cells.end()) row.push_back(it->second);
      else if (title.find("方向") != std::string::npos) row.push_back("");
      else if (title.find("期") != std::string::npos || title.find("发生额") != std::string::npos) row.push_back(0);
      else row.push_back("t");
    }
    // The first array element is the header row; each Row adds one data row in header order.
    out.push_back(row);
  }
  return cleaning_fixtures::grid_of(out);
}

frame::Frame clean(std::string_view layout, const std::vector<Row>& rows,
                   std::vector<std::string> header = {}) {
  // An empty header means the layout's required columns; tests that need extra mapped columns pass
  // their own.
  if (header.empty()) header = header_of(layout);
  auto table = utils::clean_auxiliary_table(grid_of(header, rows), descriptors(header), skip_header(), layout);
  EXPECT_TRUE(table) << table.error();
  // On failure the EXPECT records the error and an empty Frame comes back, so the caller's checks
  // still run.
  return table ? std::move(*table) : frame::Frame();
}

std::vector<std::string> texts(const frame::Frame& f, std::string_view name) {
  std::vector<std::string> out;
  // The column must exist, since find is dereferenced directly; height() gives the number of
  // entries read.
  const frame::Column& c = *f.find(name);
  for (size_t i = 0; i < f.height(); ++i) out.emplace_back(c.texts().at(i));
  return out;
}

std::vector<double> numbers(const frame::Frame& f, std::string_view name) { return f.find(name)->f64s(); }

std::vector<std::string> codes_and_items(const frame::Frame& f) {
  std::vector<std::string> out;
  auto codes = texts(f, "科目编号");
  auto items = texts(f, "核算项目名称");
  // Pairs each code with its item as "code item", for example "112201 C".
  for (size_t i = 0; i < codes.size(); ++i) out.push_back(codes[i] + " " + items[i]);
  return out;
}

}  // namespace

// A row is dropped when any other row's code is a strictly longer string that starts with its
// code, so "1122" goes because of "11220", not only because of "112201". Rows with equal codes are
// not parents of each other, and the survivors come out sorted by code.
TEST(AuxiliaryCleaning, KeepsOnlyLeafAccountsSortedByCode) {
  struct Case {
    std::string name;
    std::vector<Row> rows;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"parent rows go, with or without items",
       {{"2202", "D"}, {"1122", "A"}, {"112201", "C"}, {"1122", "B"}},
       {"112201 C", "2202 D"}},
      {"no parents: nothing goes", {{"1002", "A"}, {"1001", "B"}, {"1122", "C"}}, {"1001 B", "1002 A", "1122 C"}},
      {"one code keeps all its items", {{"1122", "A"}, {"1122", "B"}, {"1122", "C"}},
       {"1122 A", "1122 B", "1122 C"}},
      {"a grandparent goes too", {{"11", "G"}, {"1122", "P"}, {"112201", "C"}, {"112202", "D"}},
       {"112201 C", "112202 D"}},
      {"any longer code with the prefix makes a parent", {{"1122", "A"}, {"11220", "B"}, {"11221", "C"}},
       {"11220 B", "11221 C"}},
  };
  for (const auto& c : cases) {
    // Each case runs under all three layouts, so leaf filtering must not depend on the layout.
    for (std::string_view layout : {kTwoColumns, kDirectionColumn, kSigned}) {
      EXPECT_EQ(codes_and_items(clean(layout, c.rows)), c.kept) << c.name << " / " << layout;
    }
  }
}

TEST(AuxiliaryCleaning, OutputColumnsByLayout) {
  struct Case {
    std::string_view layout;
    std::vector<std::string> columns;
  };
  const std::vector<Case> cases = {
      {kTwoColumns,
       {"科目编号", "借贷方向", "核算项目类型编号", "核算项目类型名称", "核算项目编号", "核算项目名称", "期初借方",
        "期初贷方", "借方发生额", "贷方发生额", "期末借方", "期末贷方"}},
      {kDirectionColumn,
       {"科目编号", "借贷方向", "核算项目类型编号", "核算项目类型名称", "核算项目编号", "核算项目名称", "期初方向",
        "期初借方", "期初贷方", "期初数", "借方发生额", "贷方发生额", "期末方向", "期末借方", "期末贷方", "期末数"}},
      {kSigned,
       {"科目编号", "核算项目类型编号", "核算项目类型名称", "核算项目编号", "核算项目名称", "期初数", "借方发生额",
        "贷方发生额", "期末数"}},
  };
  for (const auto& c : cases) {
    // An extra mapped column never reaches the output.
    std::vector<std::string> header = header_of(c.layout);
    // 科目名称 is mapped but belongs to no layout's output; the names check below shows it is dropped.
    header.push_back("科目名称");
    const frame::Frame f = clean(c.layout, {{"1001", "A", {{"借方发生额", "1,000.50"}}}}, header);
    EXPECT_EQ(f.names(), c.columns) << c.layout;
    for (const auto& name : c.columns) {
      // Titles ending in 方向 are text; the other titles with 借方, 贷方 or 发生额, or ending in 数, must be
      // F64; for example, 期初数 is F64 and 核算项目编号 is text.
      const bool amount = !name.ends_with("方向") && (name.find("借方") != std::string::npos || name.find("贷方") != std::string::npos ||
                          name.ends_with("数") || name.find("发生额") != std::string::npos);
      EXPECT_EQ(f.find(name)->type(), amount ? frame::DType::F64 : frame::DType::Text) << c.layout << " " << name;
    }
    // The text "1,000.50" with a thousands separator must parse to 1000.5.
    EXPECT_EQ(numbers(f, "借方发生额"), std::vector<double>{1000.5}) << c.layout;
  }
}

// Traced by row: 1001 has an opening debit of 100, so it gets 借 despite its closing credit; 1003's
// opening credit of 1 outweighs its closing debit of 9; 1002 has only a closing credit, so it gets
// 贷. The all-zero rows and 6001, whose sides are equal on both dates, fall back to the code's
// first digit: 2 and 6 give 贷, 5 gives 借.
TEST(AuxiliaryCleaning, TwoColumnsDirectionFromOpeningThenClosingThenCode) {
  const frame::Frame f = clean(kTwoColumns, {
      {"1001", "opening debit", {{"期初借方", 100}, {"期末贷方", 500}}},
      {"1002", "closing credit", {{"期末贷方", "50.00"}}},
      {"1003", "opening credit", {{"期初贷方", 1}, {"期末借方", 9}}},
      {"2202", "all zero, liability"},
      {"5001", "all zero, cost"},
      {"6001", "equal non-zero", {{"期初借方", 5}, {"期初贷方", 5}, {"期末借方", 7}, {"期末贷方", 7}}},
  });
  EXPECT_EQ(texts(f, "借贷方向"), (std::vector<std::string>{"借", "贷", "贷", "贷", "借", "贷"}));
  // The text "50.00" parses to 50, and unset amounts are 0.
  EXPECT_EQ(numbers(f, "期末贷方"), (std::vector<double>{500, 50, 0, 0, 0, 7}));
}

TEST(AuxiliaryCleaning, TwoColumnsReplacesAMappedDirection) {
  std::vector<std::string> header = header_of(kTwoColumns);
  header.push_back("借贷方向");
  const frame::Frame f = clean(kTwoColumns, {{"2202", "A", {{"期初借方", 3}, {"借贷方向", "贷"}}}}, header);
  // The mapped "贷" is overwritten: the opening debit of 3 decides the direction.
  EXPECT_EQ(texts(f, "借贷方向"), std::vector<std::string>{"借"});
}

// The opening balance follows 期初方向, the closing one 期末方向 (= 借贷方向).
TEST(AuxiliaryCleaning, DirectionColumnSplitsEachBalanceByItsOwnDirection) {
  std::vector<std::string> header = header_of(kDirectionColumn);
  header.push_back("期末方向");
  const frame::Frame f = clean(kDirectionColumn,
                               {
                                   {"1001", "A", {{"期初方向", "贷"}, {"期初数", 80}, {"期末方向", "借"}, {"期末数", 30}}},
                                   {"1002", "B", {{"期初方向", "借"}, {"期初数", -5}, {"期末方向", "贷"}, {"期末数", "1,2.5"}}},
                                   {"2202", "C", {{"期初方向", "平"}, {"期末方向", ""}, {"期末数", 4}}},
                               },
                               header);
  EXPECT_EQ(texts(f, "借贷方向"), (std::vector<std::string>{"借", "贷", "贷"}));
  EXPECT_EQ(texts(f, "期初方向"), (std::vector<std::string>{"贷", "借", "贷"}));
  EXPECT_EQ(texts(f, "期末方向"), (std::vector<std::string>{"借", "贷", "贷"}));
  // Each amount keeps its sign on its side, so 1002's -5 stays -5 under 期初借方. Commas are dropped
  // wherever they appear, so "1,2.5" becomes 12.5. 2202's 平 and "" are replaced by 贷 from its
  // first digit.
  EXPECT_EQ(numbers(f, "期初借方"), (std::vector<double>{0, -5, 0}));
  EXPECT_EQ(numbers(f, "期初贷方"), (std::vector<double>{80, 0, 0}));
  EXPECT_EQ(numbers(f, "期末借方"), (std::vector<double>{30, 0, 0}));
  EXPECT_EQ(numbers(f, "期末贷方"), (std::vector<double>{0, 12.5, 4}));
  EXPECT_EQ(numbers(f, "期初数"), (std::vector<double>{80, -5, 0}));
}

TEST(AuxiliaryCleaning, DirectionColumnWithoutClosingDirectionCopiesTheOpeningOne) {
  // Output rows are sorted by code, so the expectations list 1001, 1002 and 2202 in that order.
  // 1002 has no opening direction, so it gets 借 from its class digit; 2202's 平 becomes 贷, and its
  // 7 moves to 期初贷方.
  const frame::Frame f = clean(kDirectionColumn, {
      {"1001", "A", {{"期初方向", "贷"}, {"期初数", 80}, {"期末数", 30}}},
      {"2202", "B", {{"期初方向", "平"}, {"期初数", 7}, {"期末数", 9}}},
      {"1002", "C", {{"期初数", 1}, {"期末数", 2}}},
  });
  EXPECT_EQ(texts(f, "期末方向"), (std::vector<std::string>{"贷", "借", "贷"}));
  EXPECT_EQ(texts(f, "借贷方向"), (std::vector<std::string>{"贷", "借", "贷"}));
  EXPECT_EQ(numbers(f, "期初贷方"), (std::vector<double>{80, 0, 7}));
  EXPECT_EQ(numbers(f, "期末借方"), (std::vector<double>{0, 2, 0}));
}

TEST(SplitByDirection, OnlyExactCreditGoesToTheCreditSide) {
  const std::vector<std::string_view> directions = {"贷", "借", "", "平", "贷方", "贷"};
  const std::vector<double> amounts = {1, 2, 3, 4, -5};
  // There is one output entry per amount. Only the exact text "贷" goes to credit; "", 平 and 贷方 go
  // to debit, and the negative -5 stays negative there.
  const auto split = utils::split_by_direction(directions, amounts);
  EXPECT_EQ(split.debit, (std::vector<double>{0, 2, 3, 4, -5}));
  EXPECT_EQ(split.credit, (std::vector<double>{1, 0, 0, 0, 0}));
}

TEST(AuxiliaryWorker, StoresOrReportsAndKeepsTheStoreOnFailure) {
  // The shared stores are cleared before and after, so this test neither sees nor leaves tables
  // from other tests.
  utils::clear_read_stores();
  RecordingSink sink;
  const auto header = header_of(kSigned);
  utils::clean_auxiliary_worker(sink, grid_of(header, {{"1001", "A"}, {"1002", "B"}}), descriptors(header),
                                skip_header(), std::string(kSigned), "a.xls");
  // The layout with a trailing space fails, and so does the two-column layout against a
  // signed-layout header; both reuse "a.xls" to show that a failure keeps the table stored by the
  // first call.
  utils::clean_auxiliary_worker(sink, grid_of(header, {{"1001", "A"}}), descriptors(header), skip_header(),
                                "余额分借贷两列 ", "a.xls");
  utils::clean_auxiliary_worker(sink, grid_of(header, {{"1001", "A"}}), descriptors(header), skip_header(),
                                std::string(kTwoColumns), "a.xls");
  // An empty grid still succeeds and stores a table with no rows but every header column.
  utils::clean_auxiliary_worker(sink, grid_of(header, {}), descriptors(header), skip_header(), std::string(kSigned),
                                "b.xls");
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "cleaned_auxiliary");
  EXPECT_EQ(events[1].name, "auxiliary_error");
  EXPECT_EQ(events[1].text(),
            "未知的余额表格式类型：余额分借贷两列 ，支持：余额分借贷两列 / 余额以借贷列反应方向 / 余额以正负反应借贷方向");
  EXPECT_EQ(events[2].name, "auxiliary_error");
  EXPECT_EQ(events[2].text(), "文件缺少所需列：期初借方、期初贷方、期末借方、期末贷方，请确认选择的目标数据表类型与文件内容是否匹配");
  EXPECT_EQ(events[3].name, "cleaned_auxiliary");

  auto& store = utils::auxiliary_store();
  {
    // The store is shared, so its tables are read under its mutex.
    std::lock_guard lock(store.mutex);
    ASSERT_EQ(store.tables.size(), 2u);
    EXPECT_EQ(store.tables.at("a.xls").height(), 2u);
    EXPECT_EQ(store.tables.at("b.xls").height(), 0u);
    EXPECT_EQ(store.tables.at("b.xls").width(), header.size());
  }
  utils::clear_read_stores();
}
