/*
 * Tests the chronological and subsidiary voucher-line cleanings. Each test builds a grid from a
 * header and Line values, cleans it, and checks the column names and types, the row order, the
 * chronological 编号 line numbers and the 比较 key, which is the voucher key followed by a count of
 * the same line. The large-table tests call clean_chronological_frame directly so that rows run
 * across batch boundaries. The worker tests record events in a RecordingSink and inspect the
 * chronological and subsidiary stores, which the fixture clears before and after each test.
 */
#include "utils/cleaning/voucher_line_cleaning.h"

#include <map>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cleaning_fixtures.h"
#include "recording_sink.h"
#include "utils/core/sheet_columns.h"
#include "utils/core/stores.h"

using cleaning_fixtures::descriptors;
using cleaning_fixtures::skip_header;
using nlohmann::json;

namespace {

// One voucher line as the fixtures give it; the other columns get fixed texts.
struct Line {
  // The six fields fill the like-named columns. debit and credit are json so that a case can give
  // a number or a sheet text such as "1,234.56", and both default to 0.
  std::string month;
  std::string type;
  std::string number;
  std::string account;
  json debit = 0;
  json credit = 0;
};

// Each header is the stored columns of its table, in order; the cleaned chronological table adds
// 编号 and 比较 after them, the subsidiary table only 比较.
const std::vector<std::string> kChronologicalHeader = {"记账时间", "会计年",   "会计月",     "凭证种类",  "凭证编号",
                                                       "业务说明", "科目编号", "借方发生额", "贷方发生额"};
const std::vector<std::string> kSubsidiaryHeader = {
    "记账时间", "会计年",           "会计月",           "凭证种类",   "凭证编号",     "业务说明",  "科目编号",
    "核算项目类型编号", "核算项目类型名称", "核算项目ID", "核算项目名称", "借方发生额", "贷方发生额"};

// The header row, then the lines; the cleaning skips the header with before_num 1.
utils::Grid grid_of(const std::vector<std::string>& header, const std::vector<Line>& lines) {
  // Each column outside the six that Line fills gets "x".
  json rows = json::array();
  rows.push_back(header);
  for (const auto& l : lines) {
    json row = json::array();
    for (const auto& title : header) {
      if (title == "会计月") row.push_back(l.month);
      else if (title == "凭证种类") row.push_back(l.type);
      else if (title == "凭证编号") row.push_back(l.number);
      else if (title == "科目编号") row.push_back(l.account);
      else if (title == "借方发生额") row.push_back(l.debit);
      else if (title == "贷方发生额") row.push_back(l.credit);
      else row.push_back("x");
    }
    rows.push_back(row);
  }
  return cleaning_fixtures::grid_of(rows);
}

frame::Frame chronological_of(const std::vector<Line>& lines) {
  auto table = utils::clean_chronological_table(grid_of(kChronologicalHeader, lines), descriptors(kChronologicalHeader),
                                                skip_header());
  // EXPECT_TRUE is used because ASSERT macros cannot sit in a function that returns a value.
  EXPECT_TRUE(table) << table.error();
  return std::move(*table);
}

frame::Frame subsidiary_of(const std::vector<Line>& lines) {
  auto table = utils::clean_subsidiary_table(grid_of(kSubsidiaryHeader, lines), descriptors(kSubsidiaryHeader),
                                             skip_header());
  EXPECT_TRUE(table) << table.error();
  return std::move(*table);
}

std::vector<std::string> texts(const frame::Frame& f, std::string_view name) {
  std::vector<std::string> out;
  const frame::Column& c = *f.find(name);
  for (size_t i = 0; i < f.height(); ++i) out.emplace_back(c.texts().at(i));
  return out;
}

// Only the chronological table has 编号.
std::vector<int32_t> line_numbers(const frame::Frame& f) { return f.find("编号")->i32s(); }

class VoucherLineStoresTest : public ::testing::Test {
 protected:
  // The stores outlive a test, so each test starts and ends with them empty.
  void SetUp() override { utils::clear_read_stores(); }
  void TearDown() override { utils::clear_read_stores(); }
};

}  // namespace

TEST(VoucherLineCleaning, OutputColumnsAndTypes) {
  // A mapped column that is not required does not reach the table.
  std::vector<std::string> header = kChronologicalHeader;
  // 科目名称 is mapped but not required, so the expected names leave it out.
  header.insert(header.begin() + 2, "科目名称");
  auto cleaned = utils::clean_chronological_table(grid_of(header, {{"1", "记", "1", "1001", "1,234.56", ""}}),
                                                  descriptors(header), skip_header());
  ASSERT_TRUE(cleaned) << cleaned.error();
  const frame::Frame& j = *cleaned;
  std::vector<std::string> expected = kChronologicalHeader;
  expected.push_back("编号");
  expected.push_back("比较");
  EXPECT_EQ(j.names(), expected);
  EXPECT_EQ(j.find("借方发生额")->type(), frame::DType::F64);
  EXPECT_EQ(j.find("借方发生额")->f64s()[0], 1234.56);
  EXPECT_EQ(j.find("编号")->type(), frame::DType::I32);
  EXPECT_EQ(j.find("比较")->type(), frame::DType::Text);
  // Traced: month 1, type 记, number 1, account 1001, debit "1,234.56" read as 1234.56, the empty
  // credit printed as 0.00, and count 1 for the first such line.
  EXPECT_EQ(texts(j, "比较"), (std::vector<std::string>{"1|记|1|1001|1234.56|0.00|1"}));

  // The subsidiary table has no 编号.
  const frame::Frame d = subsidiary_of({{"1", "记", "1", "1001", 5, 0}});
  expected = kSubsidiaryHeader;
  expected.push_back("比较");
  EXPECT_EQ(d.names(), expected);
}

// A column added to a table (an optional one among them) is stored where the table puts it,
// whatever the order of the mapping.
TEST(VoucherLineCleaning, TheStoredColumnsAreThoseOfTheTableInItsOrder) {
  for (utils::SheetType type : {utils::SheetType::Chronological, utils::SheetType::Subsidiary}) {
    const auto mapped = utils::mapped_columns(type);
    // The reversed header makes the mapping order differ from the stored order.
    const std::vector<std::string> header(mapped.rbegin(), mapped.rend());
    const utils::Grid grid = grid_of(header, {{"1", "记", "1", "1001", 5, 0}});
    auto cleaned = type == utils::SheetType::Chronological
                       ? utils::clean_chronological_table(grid, descriptors(header), skip_header())
                       : utils::clean_subsidiary_table(grid, descriptors(header), skip_header());
    ASSERT_TRUE(cleaned) << cleaned.error();
    const auto stored = utils::stored_columns(type);
    EXPECT_EQ(cleaned->names(), std::vector<std::string>(stored.begin(), stored.end())) << utils::sheet_type_text(type);
  }
}

TEST(VoucherLineCleaning, SortsByMonthTypeAndNumberWithUnreadableKeysFirst) {
  // 凭证编号 is the account code here so that the order is easy to read.
  const frame::Frame j = chronological_of({
      {"2", "记", "1", "a"},
      {"1", "转", "1", "b"},
      {"1", "记", "10", "c"},
      {"1", "记", "9", "d"},
      {"一月", "记", "5", "e"},  // no integer month: sorts first, keeps its text
      {"1", "记", "12.0", "f"},  // no integer number: first of its month and type
  });
  // Month "一月" sorts first. Within month 1, 记 comes before 转, and 9 before 10 by value; month 2
  // comes last.
  EXPECT_EQ(texts(j, "科目编号"), (std::vector<std::string>{"e", "f", "d", "c", "b", "a"}));
  EXPECT_EQ(texts(j, "会计月")[0], "一月");
  EXPECT_EQ(texts(j, "比较")[0], "一月|记|5|e|0.00|0.00|1");
  EXPECT_EQ(texts(j, "比较")[1], "1|记|12|f|0.00|0.00|1");  // 12.0 reads as 12 in the key
}

TEST(VoucherLineCleaning, LineNumbersCountRowsOfOneVoucher) {
  struct Case {
    std::string name;
    std::vector<Line> lines;
    std::vector<int32_t> numbers;
  };
  // Line numbers restart at each new voucher, with months and numbers compared after normalising.
  const std::vector<Case> cases = {
      {"three lines, then a new voucher",
       {{"1", "记", "1", "1001"}, {"1", "记", "1", "1002"}, {"1", "记", "1", "1003"}, {"1", "记", "2", "1001"}},
       {1, 2, 3, 1}},
      {"months 01 and 1 are one voucher", {{"01", "记", "1", "1001"}, {"1", "记", "1", "1002"}}, {1, 2}},
      {"numbers 007 and 7 are one voucher", {{"1", "记", "007", "1001"}, {"1", "记", "7", "1002"}}, {1, 2}},
      {"another type is another voucher", {{"1", "记", "1", "1001"}, {"1", "收", "1", "1002"}}, {1, 1}},
      // 12.0 sorts before 3 but keys as 12, so the two 12 lines are not consecutive.
      {"12.0 and 12 apart", {{"1", "记", "12", "1001"}, {"1", "记", "3", "1001"}, {"1", "记", "12.0", "1001"}},
       {1, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(line_numbers(chronological_of(c.lines)), c.numbers) << c.name;
}

// The count in the key numbers each repeat of one normalised line. Rows keep their input order
// within a voucher, so the "01" line comes third and counts 2.
TEST(VoucherLineCleaning, RepeatedLinesGetCountedKeysOnBothSides) {
  const std::vector<Line> lines = {
      {"1", "记", "1", "1001", 100, 0},
      {"1", "记", "1", "1002", 0, 100},
      {"01", "记", "1", "1001", "100.00", 0},  // the same line again, written differently
      {"1", "记", "2", "1001", 100, 0},        // another voucher: its own count
  };
  const std::vector<std::string> expected = {
      "1|记|1|1001|100.00|0.00|1",
      "1|记|1|1002|0.00|100.00|1",
      "1|记|1|1001|100.00|0.00|2",
      "1|记|2|1001|100.00|0.00|1",
  };
  EXPECT_EQ(texts(chronological_of(lines), "比较"), expected);
  EXPECT_EQ(texts(subsidiary_of(lines), "比较"), expected);
}

TEST(VoucherLineCleaning, CountsRunOnAcrossLargeTables) {
  // More rows than one batch of key building, all one voucher line repeated.
  const size_t rows = 70'000;
  std::vector<frame::Column> columns;
  for (const auto& name : kChronologicalHeader) {
    if (name == "借方发生额" || name == "贷方发生额") {
      columns.push_back(frame::Column::f64(name, std::vector<double>(rows, 1.5)));
      continue;
    }
    frame::TextColumnBuilder texts(name, rows);
    for (size_t i = 0; i < rows; ++i) texts.push(name == "会计月" ? "1" : "x");
    columns.push_back(std::move(texts).finish());
  }
  auto cleaned = utils::clean_chronological_frame(*frame::Frame::from_columns(std::move(columns)));
  ASSERT_TRUE(cleaned) << cleaned.error();
  const frame::TextData& keys = cleaned->find("比较")->texts();
  const std::vector<int32_t>& numbers = cleaned->find("编号")->i32s();
  for (size_t row : {size_t{0}, size_t{65'535}, size_t{65'536}, rows - 1}) {
    EXPECT_EQ(keys.at(row), fmt::format("1|x|x|x|1.50|1.50|{}", row + 1));
    EXPECT_EQ(numbers[row], static_cast<int32_t>(row + 1));
  }
}

TEST(VoucherLineCleaning, CountsOfManyKeysAcrossLargeTablesAreThoseOfOneWalk) {
  // Vouchers of some twenty lines after the sort, lines repeating inside them, runs across the
  // batches of key building; counted again here by one plain walk down the cleaned rows.
  const size_t rows = 200'000;
  std::vector<frame::Column> columns;
  for (const auto& name : kChronologicalHeader) {
    if (name == "借方发生额" || name == "贷方发生额") {
      std::vector<double> amounts(rows);
      for (size_t i = 0; i < rows; ++i) amounts[i] = static_cast<double>(i % 2);
      columns.push_back(frame::Column::f64(name, std::move(amounts)));
      continue;
    }
    frame::TextColumnBuilder texts(name, rows);
    for (size_t i = 0; i < rows; ++i) {
      if (name == "会计月") texts.push(std::to_string(1 + i % 3));
      else if (name == "凭证编号") texts.push(std::to_string(1 + i / 5 % 9000));
      else if (name == "科目编号") texts.push(std::to_string(1000 + i % 3));
      else texts.push("记");
    }
    columns.push_back(std::move(texts).finish());
  }
  auto cleaned = utils::clean_chronological_frame(*frame::Frame::from_columns(std::move(columns)));
  ASSERT_TRUE(cleaned) << cleaned.error();
  const frame::TextData& keys = cleaned->find("比较")->texts();
  const std::vector<int32_t>& numbers = cleaned->find("编号")->i32s();
  const frame::TextData& month = cleaned->find("会计月")->texts();
  const frame::TextData& number = cleaned->find("凭证编号")->texts();
  std::map<std::string, int32_t, std::less<>> seen;
  int32_t line = 0;
  size_t mismatches = 0;
  for (size_t row = 0; row < rows; ++row) {
    // A row continues a voucher when its month and number texts match the row above; the type is 记
    // on every row.
    const bool same_voucher = row > 0 && month.at(row) == month.at(row - 1) && number.at(row) == number.at(row - 1);
    line = same_voucher ? line + 1 : 1;
    const std::string_view key = keys.at(row);
    // Dropping the text after the last '|' leaves the key without its count, which the map counts
    // afresh.
    const std::string_view bare = key.substr(0, key.rfind('|'));
    const int32_t count = ++seen[std::string(bare)];
    mismatches += numbers[row] != line || key != fmt::format("{}|{}", bare, count);
  }
  EXPECT_EQ(mismatches, 0u);
  // More than five lines in one voucher can only come from the sort gathering rows that were apart
  // in the input.
  EXPECT_GT(*std::max_element(numbers.begin(), numbers.end()), 5);
}

TEST_F(VoucherLineStoresTest, WorkersStoreUnderThePathAndAnnounce) {
  RecordingSink sink;
  // Two cleanings of a.xlsx, one of an empty grid for b.xlsx and one subsidiary cleaning, each
  // sending its own named event.
  utils::clean_chronological_worker(sink, grid_of(kChronologicalHeader, {{"1", "记", "1", "1001"}}),
                                    descriptors(kChronologicalHeader), skip_header(), "a.xlsx");
  utils::clean_chronological_worker(sink, grid_of(kChronologicalHeader, {{"1", "记", "1", "1001"}, {"1", "记", "2",
                                                  "1001"}}),
                                    descriptors(kChronologicalHeader), skip_header(), "a.xlsx");
  utils::clean_chronological_worker(sink, grid_of(kChronologicalHeader, {}), descriptors(kChronologicalHeader),
                                    skip_header(),
                                    "b.xlsx");
  utils::clean_subsidiary_worker(sink, grid_of(kSubsidiaryHeader, {{"1", "记", "1", "1001"}}),
                                 descriptors(kSubsidiaryHeader),
                                 skip_header(), "a.xlsx");
  EXPECT_EQ(sink.names(), (std::vector<std::string>{"cleaned_chronological", "cleaned_chronological",
                                                    "cleaned_chronological", "cleaned_subsidiary"}));
  // Success events carry no text.
  for (const auto& e : sink.events()) EXPECT_EQ(e.text(), "");

  auto& chronological = utils::chronological_store();
  // The store is read under its own mutex.
  std::lock_guard lock(chronological.mutex);
  ASSERT_EQ(chronological.tables.size(), 2u);
  EXPECT_EQ(chronological.tables.at("a.xlsx").height(), 2u);  // the second cleaning replaced the first
  const frame::Frame& empty = chronological.tables.at("b.xlsx");
  EXPECT_EQ(empty.height(), 0u);  // an empty result is stored with its columns
  // The two columns beyond the header are 编号 and 比较.
  EXPECT_EQ(empty.width(), kChronologicalHeader.size() + 2);
  EXPECT_TRUE(empty.has("比较"));
  auto& subsidiary = utils::subsidiary_store();
  std::lock_guard subsidiary_lock(subsidiary.mutex);
  EXPECT_EQ(subsidiary.tables.count("a.xlsx"), 1u);
}

TEST_F(VoucherLineStoresTest, FailuresSendTheirTextAndKeepTheStore) {
  RecordingSink sink;
  utils::clean_chronological_worker(sink, grid_of(kChronologicalHeader, {{"1", "记", "1", "1001"}}),
                                    descriptors(kChronologicalHeader), skip_header(), "a.xlsx");
  std::vector<std::string> without_number = kChronologicalHeader;
  // Index 4 is 凭证编号, so the descriptors no longer name it and the cleaning reports it missing.
  without_number[4] = "摘要";
  utils::clean_chronological_worker(sink, grid_of(kChronologicalHeader, {{"1", "记", "1", "1001"}, {"1", "记", "2",
                                                  "1001"}}),
                                    descriptors(without_number), skip_header(), "a.xlsx");
  // One descriptor short of the grid's width: a malformed call, not a message of its own.
  json short_descriptors = descriptors(kSubsidiaryHeader);
  // json::erase with an index removes the last descriptor.
  short_descriptors.erase(short_descriptors.size() - 1);
  utils::clean_subsidiary_worker(sink, grid_of(kSubsidiaryHeader, {{"1", "记", "1", "1001"}}), short_descriptors,
                                 skip_header(), "a.xlsx");
  // The first cleaning succeeds, so only the later two events are errors.
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].name, "chronological_error");
  EXPECT_EQ(events[1].text(), "文件缺少所需列：凭证编号，请确认选择的目标数据表类型与文件内容是否匹配");
  EXPECT_EQ(events[2].name, "subsidiary_error");
  EXPECT_EQ(events[2].text(), "清洗数据时发生内部异常，请检查数据内容后重试");

  auto& chronological = utils::chronological_store();
  std::lock_guard lock(chronological.mutex);
  // The failed cleaning left the first table of a.xlsx in place.
  EXPECT_EQ(chronological.tables.at("a.xlsx").height(), 1u);
  auto& subsidiary = utils::subsidiary_store();
  std::lock_guard subsidiary_lock(subsidiary.mutex);
  EXPECT_TRUE(subsidiary.tables.empty());
}
