/*
 * Tests balance-sheet cleaning with clean_balance_table on json grids for the three layouts. It
 * covers the numeric-code check, removal of non-numeric codes with a single warning, one row per
 * code in code order, direction rules from contra words, ancestors or the first digit, amount
 * parsing and rounding, and the error texts. fill_direction_column is checked on hand-made cases
 * and against reference_fill, a direct row scan, on random code trees. The BalanceWorker fixture
 * checks the events sent to a sink and whether the shared balance store was replaced.
 */
#include "utils/cleaning/balance_cleaning.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cleaning_fixtures.h"
#include "recording_sink.h"
#include "utils/mapping/grid_to_frame.h"
#include "utils/core/stores.h"

using cleaning_fixtures::descriptors;
using cleaning_fixtures::grid_of;
using nlohmann::json;
using Texts = std::vector<std::string>;

namespace {

const Texts kSignedHeader = {"科目编号", "科目名称", "借贷方向", "期初数", "借方发生额", "贷方发生额", "期末数"};
// The signed layout outputs exactly its input columns, in the same order.
const Texts kSignedOutput = kSignedHeader;
const Texts kTwoColumnsHeader = {"科目编号", "科目名称", "借贷方向", "期初余额借方数", "期初余额贷方数",
                                 "借方发生额", "贷方发生额", "期末余额借方数", "期末余额贷方数"};
const Texts kDirectionHeader = {"科目编号", "科目名称", "期初方向", "期初余额", "借方发生额", "贷方发生额", "期末余额"};
// Unlike its input header, the direction layout's output always has 借贷方向 and 期末方向, in these
// positions.
const Texts kDirectionOutput = {"科目编号", "科目名称", "借贷方向", "期初方向", "期初余额",
                                "借方发生额", "贷方发生额", "期末方向", "期末余额"};

// A row of the signed layout: code, name, direction and fixed amounts.
json signed_row(const std::string& code, const std::string& name, const std::string& direction) {
  // The four amounts follow the header order after the direction: 期初数 100, 借方发生额 1, 贷方发生额 2, 期末数
  // 99.
  return {code, name, direction, "100", "1", "2", "99"};
}

utils::CleanResult clean(const Texts& header, const json& rows, std::string_view layout = "余额以正负反应借贷方向") {
  auto result = utils::clean_balance_table(grid_of(rows), descriptors(header), {}, layout);
  EXPECT_TRUE(result) << result.error();
  // A failed clean returns a default CleanResult, so the checks that follow fail instead of
  // reading an error value.
  return result ? std::move(*result) : utils::CleanResult{};
}

Texts texts(const frame::Frame& f, std::string_view name) {
  const frame::Column* c = f.find(name);
  if (c == nullptr) return {"<no column>"};
  Texts out;
  // The markers let expectations tell an absent column and null cells apart from real text.
  for (size_t i = 0; i < c->size(); ++i) out.emplace_back(c->is_valid(i) ? c->texts().at(i) : "<missing>");
  return out;
}

std::string removed_warning(size_t n) {
  return "科目余额表已剔除 " + std::to_string(n) +
         " 行非数字编码科目（编号首尾含非数字字符），如存在字母编码科目请核实数据";
}

frame::Frame direction_frame(const Texts& codes, const Texts& directions) {
  return *frame::Frame::from_columns({frame::Column::text("科目编号", codes), frame::Column::text("借贷方向", directions)});
}

// The walk exactly as described: for each row waiting for a direction, scan every other row.
Texts reference_fill(const Texts& codes, Texts result) {
  // The in-place updates of result are intentional: rows filled earlier in the j loop count as
  // ancestors for later rows, while later rows still waiting do not. Among the strictly shorter
  // prefixes, the longest wins, and the strict > keeps the first such row when several are equally
  // long.
  auto has = [&](size_t r) { return result[r] == "借" || result[r] == "贷"; };
  for (size_t j = 0; j < codes.size(); ++j) {
    if (has(j)) continue;
    std::optional<size_t> best;
    for (size_t k = 0; k < codes.size(); ++k) {
      if (k == j || !has(k) || codes[k].size() >= codes[j].size() || !codes[j].starts_with(codes[k])) continue;
      if (!best || codes[k].size() > codes[*best].size()) best = k;
    }
    if (best) {
      result[j] = result[*best];
    } else {
      // Only the first byte is checked, which covers the ASCII codes the random test produces; an
      // empty code gets 借.
      const char first = codes[j].empty() ? '\0' : codes[j][0];
      result[j] = std::string("23468").find(first) != std::string::npos && first != '\0' ? "贷" : "借";
    }
  }
  return result;
}

}  // namespace

TEST(BalanceCleaning, IsNumericCode) {
  struct Case {
    const char* code;
    bool numeric;
  };
  // Digits from any script count, including fullwidth, superscript, Ⅻ and Arabic-Indic digits, and
  // non-digits in the middle are allowed; the first and last characters must be digits, so leading
  // or trailing spaces, letters, the empty code and 一001 fail.
  for (const Case& c : std::vector<Case>{
           {"1001", true},
           {"1", true},
           {"１００１", true},
           {"10.01", true},
           {"1001-A-1", true},
           {"²", true},
           {"Ⅻ01", true},
           {"٣٣", true},
           {"A001", false},
           {"1001A", false},
           {"", false},
           {" 1001", false},
           {"1001 ", false},
           {"一001", false},
       }) {
    EXPECT_EQ(utils::is_numeric_code(c.code), c.numeric) << c.code;
  }
}

TEST(BalanceCleaning, NonNumericCodesAreRemovedWithOneWarning) {
  const json rows = json::array({signed_row("1001", "现金", "借"), signed_row("A001", "字母", "借"),
                                 signed_row("1001A", "尾字母", "借"), signed_row("  ", "空白", "借"),
                                 signed_row("１００２", "全角", "借")});
  auto result = clean(kSignedHeader, rows);
  // Three codes go (A001, 1001A and the blank one) and only one warning counts them all; the
  // fullwidth code is kept unchanged.
  EXPECT_EQ(texts(result.table, "科目编号"), (Texts{"1001", "１００２"}));
  EXPECT_EQ(result.warnings, (Texts{removed_warning(3)}));

  auto clean_sheet = clean(kSignedHeader, json::array({signed_row("1001", "现金", "借")}));
  EXPECT_TRUE(clean_sheet.warnings.empty());
}

TEST(BalanceCleaning, OneRowPerCodeSortedByCode) {
  const json rows = json::array({signed_row("1002", "a", "借"), signed_row("1002", "b", "借"),
                                 signed_row("1001", "c", "借"), signed_row("1002", "d", "借"),
                                 signed_row("102", "e", "借"), signed_row("10", "f", "借")});
  auto result = clean(kSignedHeader, rows);
  // Code-point order: a code before its longer extensions, 1002 before 102.
  EXPECT_EQ(texts(result.table, "科目编号"), (Texts{"10", "1001", "1002", "102"}));
  // The first 1002 survives: the sort keeps it ahead of the later one.
  EXPECT_EQ(texts(result.table, "科目名称"), (Texts{"f", "c", "a", "e"}));
  EXPECT_EQ(result.table.names(), kSignedOutput);
}

TEST(BalanceCleaning, ContraWordsOverrideInOrder) {
  const json rows = json::array({
      signed_row("16", "固定资产类", "借"),
      signed_row("1602", "累计折旧", ""),
      signed_row("160201", "房屋", ""),
      signed_row("1231", "坏账准备", "借"),
      signed_row("1232", "坏账准备-进项税额", "贷"),
      signed_row("2221", "应交税费", "贷"),
      signed_row("222101", "进项税额", "贷"),
      signed_row("22210101", "明细", "贷"),
      signed_row("2222", "其他应交", ""),
  });
  auto result = clean(kSignedHeader, rows);
  EXPECT_EQ(texts(result.table, "科目编号"),
            (Texts{"1231", "1232", "16", "1602", "160201", "2221", "222101", "22210101", "2222"}));
  // In sorted order: 1231's 坏账准备 turns 借 into 贷, while 1232 names both words and ends with 借, so
  // the 进项税额 rule applies last. 1602's 累计折旧 gives 贷 instead of its parent's 借, and 160201 inherits
  // it. 22210101 has its own 贷 but ends with 借, like its parent 222101; 2222 falls back to its
  // first digit.
  EXPECT_EQ(texts(result.table, "借贷方向"), (Texts{"贷", "借", "借", "贷", "贷", "贷", "借", "借", "贷"}));
}

TEST(BalanceCleaning, DirectionsFromAncestorsOrClassDigit) {
  const json rows = json::array({
      signed_row("11", "应收大类", "贷"),
      signed_row("1122", "应收账款", "借"),
      signed_row("112201", "客户甲", ""),
      signed_row("1123", "预付", "平"),
      signed_row("112301", "预付甲", "借方"),
      signed_row("2202", "应付", ""),
      signed_row("5001", "生产成本", ""),
      signed_row("6001", "收入", ""),
      signed_row("7001", "七", ""),
      signed_row("1001", "现金", ""),
  });
  auto result = clean(kSignedHeader, rows);
  EXPECT_EQ(texts(result.table, "科目编号"),
            (Texts{"1001", "11", "1122", "112201", "1123", "112301", "2202", "5001", "6001", "7001"}));
  // 112201 takes 借 from 1122, its longest filled prefix, not 贷 from 11. 1123's 平 becomes 贷 from
  // 11, and 112301's 借方 then takes 1123's new 贷. Codes without an ancestor use their first digit:
  // 1, 5 and 7 give 借; 2 and 6 give 贷.
  EXPECT_EQ(texts(result.table, "借贷方向"), (Texts{"借", "贷", "借", "借", "贷", "贷", "贷", "借", "贷", "借"}));
}

TEST(BalanceCleaning, LayoutsGiveTheirColumns) {
  const json two = json::array({{"1001", "现金", "", "1,000.254", "", "1", "2", "(3.5)", "x"}});
  auto two_result = clean(kTwoColumnsHeader, two, "余额分借贷两列");
  EXPECT_EQ(two_result.table.names(), kTwoColumnsHeader);
  for (auto [name, value] : std::vector<std::pair<const char*, double>>{
           {"期初余额借方数", 1000.25}, {"期初余额贷方数", 0}, {"期末余额借方数", -3.5}, {"期末余额贷方数", 0}}) {
    ASSERT_EQ(two_result.table.find(name)->type(), frame::DType::F64) << name;
    EXPECT_EQ(two_result.table.find(name)->f64s()[0], value) << name;
  }

  // Without a mapped 期末方向 it starts as a copy of 期初方向, and 借贷方向 as a copy of that.
  const json direction = json::array({{"1001", "现金", "借", "5", "1", "2", "6"},
                                      {"100101", "现金甲", "平", "1", "0", "0", "1"},
                                      {"2202", "应付", "", "-7", "0", "0", "-7"}});
  auto dir_result = clean(kDirectionHeader, direction, "余额以借贷列反应方向");
  EXPECT_EQ(dir_result.table.names(), kDirectionOutput);
  for (auto name : {"借贷方向", "期初方向", "期末方向"}) {
    // 100101's 平 inherits 借 from 1001, and 2202's empty direction becomes 贷 from its first digit.
    EXPECT_EQ(texts(dir_result.table, name), (Texts{"借", "借", "贷"})) << name;
  }
  EXPECT_EQ(dir_result.table.find("期末余额")->f64s(), (std::vector<double>{6, 1, -7}));

  // A mapped 期末方向 is completed on its own, and gives 借贷方向.
  Texts with_closing = kDirectionHeader;
  with_closing.push_back("期末方向");
  const json closing = json::array({{"1001", "现金", "借", "5", "1", "2", "6", "贷"},
                                    {"1002", "银行", "", "5", "1", "2", "6", ""}});
  auto closing_result = clean(with_closing, closing, "余额以借贷列反应方向");
  EXPECT_EQ(closing_result.table.names(), kDirectionOutput);
  EXPECT_EQ(texts(closing_result.table, "期初方向"), (Texts{"借", "借"}));
  // 1002's empty closing direction is filled on its own, giving 借 from its class digit, and 借贷方向
  // copies the closing column for both rows.
  EXPECT_EQ(texts(closing_result.table, "期末方向"), (Texts{"贷", "借"}));
  EXPECT_EQ(texts(closing_result.table, "借贷方向"), (Texts{"贷", "借"}));

  // Amounts round to two places: -1.005 gives -1, 4.999 gives 5 and 0.125 gives 0.13; json numbers
  // are accepted alongside text.
  auto signed_result = clean(kSignedHeader, json::array({{"1001", "现金", "借", "-1.005", 3, 4.999, "0.125"}}));
  EXPECT_EQ(signed_result.table.find("期初数")->f64s()[0], -1);
  EXPECT_EQ(signed_result.table.find("贷方发生额")->f64s()[0], 5);
  EXPECT_EQ(signed_result.table.find("期末数")->f64s()[0], 0.13);
}

TEST(BalanceCleaning, ErrorsAreGivenBack) {
  auto layout = utils::clean_balance_table(grid_of(json::array({signed_row("1001", "a", "借")})),
                                           descriptors(kSignedHeader), {}, "余额");
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error(), utils::check_balance_layout("余额").error());

  auto missing = utils::clean_balance_table(grid_of(json::array({signed_row("1001", "a", "借")})),
                                            descriptors(kSignedHeader), {}, "余额分借贷两列");
  ASSERT_FALSE(missing);
  // The signed header has none of the four two-column balance titles, and the message lists them
  // in layout order.
  EXPECT_EQ(missing.error(),
            "文件缺少所需列：期初余额借方数、期初余额贷方数、期末余额借方数、期末余额贷方数，"
            "请确认选择的目标数据表类型与文件内容是否匹配");
}

TEST(FillDirectionColumn, WalkRules) {
  struct Case {
    const char* what;
    Texts codes;
    Texts directions;
    Texts expected;
  };
  // In the first case, 112's longest prefix 11 appears twice: row 2 (filled earlier with 借 from 1)
  // and row 4 (贷); the earlier row wins. In the class-digit cases, ⑥ is not taken as 6 and falls
  // back to 借.
  const std::vector<Case> cases = {
      {"filled earlier counts, first in row order among equal codes", {"1", "11", "112", "11"},
       {"", "", "", "贷"}, {"借", "借", "借", "贷"}},
      {"a later row with its own direction counts", {"112", "11"}, {"", "贷"}, {"贷", "贷"}},
      {"a later row still waiting does not", {"212", "11"}, {"", ""}, {"贷", "借"}},
      {"longest prefix wins", {"11", "1122", "112201"}, {"贷", "借", ""}, {"贷", "借", "借"}},
      {"equal code is no ancestor", {"2202", "2202"}, {"借", ""}, {"借", "贷"}},
      {"empty code with a direction is everyone's ancestor", {"", "2001"}, {"借", ""}, {"借", "借"}},
      {"empty code without ancestor", {""}, {""}, {"借"}},
      {"class digits", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "A"},
       Texts(11, ""), {"借", "贷", "贷", "贷", "借", "贷", "借", "贷", "借", "借", "借"}},
      {"class digits by their value in any script", {"２", "１", "٣", "８８", "⑥"},
       Texts(5, ""), {"贷", "借", "贷", "贷", "借"}},
      {"values other than 借 and 贷 are replaced", {"1001", "100101", "100102", "100103"},
       {"贷", "平", "借方", " 借"}, {"贷", "贷", "贷", "贷"}},
  };
  for (const auto& c : cases) {
    auto f = direction_frame(c.codes, c.directions);
    utils::fill_direction_column(f, "借贷方向");
    EXPECT_EQ(texts(f, "借贷方向"), c.expected) << c.what;
    // Filling changes only values: no column is added or removed, and rows are not sorted.
    EXPECT_EQ(f.names(), (Texts{"科目编号", "借贷方向"}));
  }

  frame::TextColumnBuilder missing("借贷方向");
  // A null cell counts as waiting for a direction, so 6001 gets 贷 from its first digit.
  missing.push_null();
  missing.push("借");
  auto f = *frame::Frame::from_columns({frame::Column::text("科目编号", {"6001", "1"}), std::move(missing).finish()});
  utils::fill_direction_column(f, "借贷方向");
  EXPECT_EQ(texts(f, "借贷方向"), (Texts{"贷", "借"}));

  auto no_code = *frame::Frame::from_columns({frame::Column::text("借贷方向", {"借"})});
  // A frame without 科目编号, or without the column to fill, throws GridConversionFailure instead of
  // returning.
  EXPECT_THROW(utils::fill_direction_column(no_code, "借贷方向"), utils::GridConversionFailure);
  auto no_column = direction_frame({"1"}, {"借"});
  EXPECT_THROW(utils::fill_direction_column(no_column, "期初方向"), utils::GridConversionFailure);
}

TEST(FillDirectionColumn, MatchesTheRowScanOnRandomTrees) {
  std::mt19937 rng(7);
  const Texts values = {"借", "贷", "", "平"};
  for (int round = 0; round < 200; ++round) {
    // 200 rounds of 1 to 60 rows from seed 7; codes often copy an earlier code and extend or trim
    // it, which makes duplicates, deep prefixes and empty codes.
    const size_t n = 1 + rng() % 60;
    Texts codes;
    Texts directions;
    for (size_t i = 0; i < n; ++i) {
      // Short codes over few digits make deep, overlapping trees with repeated codes.
      std::string code;
      if (!codes.empty() && rng() % 2) code = codes[rng() % codes.size()];
      const size_t extra = rng() % 3;
      for (size_t k = 0; k < extra; ++k) code.push_back("1236"[rng() % 4]);
      if (rng() % 4 == 0 && !code.empty()) code.pop_back();
      codes.push_back(code);
      directions.push_back(values[rng() % values.size()]);
    }
    // Odd rounds sort the codes, so both row orders are checked; the directions stay in their
    // drawn order.
    if (round % 2) std::sort(codes.begin(), codes.end());
    auto f = direction_frame(codes, directions);
    utils::fill_direction_column(f, "借贷方向");
    ASSERT_EQ(texts(f, "借贷方向"), reference_fill(codes, directions)) << "round " << round;
  }
}

class BalanceWorker : public ::testing::Test {
 protected:
  // The stores are shared, so each test starts and ends with them empty.
  void SetUp() override { utils::clear_read_stores(); }
  void TearDown() override { utils::clear_read_stores(); }

  static void put_marker() {
    auto& store = utils::balance_store();
    std::lock_guard lock(store.mutex);
    // The one-column "mark" table shows whether a worker run replaced the stored table.
    store.table = *frame::Frame::from_columns({frame::Column::text("mark", {"before"})});
  }
  static std::optional<frame::Frame> stored() {
    auto& store = utils::balance_store();
    std::lock_guard lock(store.mutex);
    // Returns a copy taken under the lock.
    return store.table;
  }
  static void run(RecordingSink& sink, const json& rows, const Texts& header, std::string layout) {
    utils::clean_balance_worker(sink, grid_of(rows), descriptors(header), {}, std::move(layout));
  }
};

TEST_F(BalanceWorker, WarningThenStoreThenSuccess) {
  put_marker();
  RecordingSink sink;
  run(sink, json::array({signed_row("1001", "现金", "借"), signed_row("X1", "字母", "借")}), kSignedHeader,
      "余额以正负反应借贷方向");
  auto events = sink.events();
  ASSERT_EQ(sink.names(), (Texts{"cleaning_warning", "cleaned_balance"}));
  EXPECT_EQ(events[0].text(), removed_warning(1));
  // The warning comes before the success event, and the success event carries an empty JSON
  // string.
  EXPECT_EQ(events[1].json, "\"\"");
  auto table = stored();
  ASSERT_TRUE(table);
  EXPECT_EQ(texts(*table, "科目编号"), (Texts{"1001"}));
}

TEST_F(BalanceWorker, AllCodesNonNumericStoresAnEmptyTable) {
  put_marker();
  RecordingSink sink;
  run(sink, json::array({signed_row("A", "a", "借"), signed_row("B1", "b", "借"), signed_row("1C", "c", "")}),
      kSignedHeader, "余额以正负反应借贷方向");
  ASSERT_EQ(sink.names(), (Texts{"cleaning_warning", "cleaned_balance"}));
  EXPECT_EQ(sink.events()[0].text(), removed_warning(3));
  auto table = stored();
  ASSERT_TRUE(table);
  // Removing every row still stores a table, with no rows and the full signed output columns.
  EXPECT_EQ(table->height(), 0u);
  EXPECT_EQ(table->names(), kSignedOutput);
}

TEST_F(BalanceWorker, FailuresLeaveTheStoreUntouched) {
  struct Case {
    const char* what;
    json rows;
    std::string layout;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown layout", json::array({signed_row("1001", "a", "借")}), "余额分借贷",
       utils::check_balance_layout("余额分借贷").error()},
      {"missing columns", json::array({signed_row("1001", "a", "借")}), "余额以借贷列反应方向",
       "文件缺少所需列：期初方向、期初余额、期末余额，请确认选择的目标数据表类型与文件内容是否匹配"},
      {"ragged grid", json::array({signed_row("1001", "a", "借"), {"1002", "b"}}), "余额以正负反应借贷方向",
       "清洗数据时发生内部异常，请检查数据内容后重试"},
  };
  for (const auto& c : cases) {
    put_marker();
    RecordingSink sink;
    run(sink, c.rows, kSignedHeader, c.layout);
    // A failure sends only balance_error, with no warning or success event, and the marker table
    // stays in place.
    ASSERT_EQ(sink.names(), (Texts{"balance_error"})) << c.what;
    EXPECT_EQ(sink.events()[0].text(), c.message) << c.what;
    auto table = stored();
    ASSERT_TRUE(table) << c.what;
    EXPECT_EQ(texts(*table, "mark"), (Texts{"before"})) << c.what;
  }
}
