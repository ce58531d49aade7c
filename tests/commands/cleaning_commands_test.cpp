// The cleaning rules as the page meets them: each cleaning command through the dispatcher, the
// table it stores, and what the export writes of that table.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "call_doubles.h"
#include "cleaning_fixtures.h"
#include "export/export_reading.h"
#include "test_files.h"
#include "utils/core/stores.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The layout sent as selectType when a test gives none; it is also the layout of the export in
// save().
constexpr std::string_view kLayout = "余额分借贷两列";
// Header row for the two-column balance layout. clean() sends it as the first grid row and also
// builds the column descriptors from it.
const std::vector<std::string> kBalanceHeaders = {"科目编号", "科目名称", "借贷方向", "期初余额借方数", "期初余额贷方数",
                                                  "借方发生额", "贷方发生额", "期末余额借方数", "期末余额贷方数"};
// Header row for the auxiliary balance.
const std::vector<std::string> kAuxiliaryHeaders = {"科目编号", "科目名称", "核算项目类型编号", "核算项目类型名称",
                                                    "核算项目编号", "核算项目名称", "期初借方", "期初贷方",
                                                    "借方发生额", "贷方发生额", "期末借方", "期末贷方"};
// Header row for the auxiliary detail ledger. It is used only in the empty-cell test.
const std::vector<std::string> kSubsidiaryHeaders = {"记账时间", "会计年", "会计月", "凭证种类", "凭证编号",
                                                     "业务说明", "科目编号", "核算项目类型编号", "核算项目类型名称",
                                                     "核算项目ID", "核算项目名称", "借方发生额", "贷方发生额"};

using cleaning_fixtures::kChronologicalHeaders;
using cleaning_fixtures::kClearing;

// Sends the cleaning command with the header row and the rows, as the mapping page does; the
// event that ends the worker (warnings before it are passed over).
RecordedEvent clean(const std::string& command, const std::vector<std::string>& headers,
                    const std::vector<std::vector<json>>& rows, const std::string& path,
                    std::string_view layout = kLayout) {
  // The grid is the header row followed by the data rows, as the mapping page sends them.
  json data = json::array();
  data.push_back(headers);
  for (const auto& row : rows) data.push_back(row);
  SentCall call = send(command, {{"data", data}, {"columns", cleaning_fixtures::descriptors(headers)},
                                 {"clearing", kClearing}, {"selectType", layout}, {"filePath", path}});
  // The text "null" is the accepting answer. The worker's result comes afterwards, as window
  // events.
  EXPECT_EQ(call.answer->get().text, "null");
  // Waits for one event at a time and returns the first that is not a cleaning_warning. If
  // wait_for(n) fails before such an event arrives, the loop ends with no event.
  for (size_t n = 1; call.window->wait_for(n); ++n) {
    const RecordedEvent event = call.window->events()[n - 1];
    if (event.name != "cleaning_warning") return event;
  }
  // Returns an empty event, so the caller's ASSERT on the event name fails too, with the failure
  // already recorded.
  ADD_FAILURE() << command << " sent no final event";
  return {};
}

// A three-account balance whose lines add up. For 1001: 100 + 50 − 30 = 120 debit. For 2202: 80 −
// 10 = 70 credit. The 1122 line is all zeros. The export tests clean it next to their journal.
void clean_balance() {
  const RecordedEvent done = clean("cleaning_balance", kBalanceHeaders,
                                   {{"1001", "库存现金", "借", 100, 0, 50, 30, 120, 0},
                                    {"1122", "应收账款", "借", 0, 0, 0, 0, 0, 0},
                                    {"2202", "应付账款", "贷", 0, 80, 10, 0, 0, 70}},
                                   "/in/余额表.xlsx");
  ASSERT_EQ(done.name, "cleaned_balance") << done.text();
}

// Reads a column's texts by name. An invalid cell becomes "<missing>", so a missing value can
// never compare equal to the empty text.
std::vector<std::string> texts(const frame::Frame& table, std::string_view name) {
  std::vector<std::string> out;
  const frame::Column& column = *table.find(name);
  for (size_t i = 0; i < table.height(); ++i) out.emplace_back(column.is_valid(i) ? column.texts().at(i) : "<missing>");
  return out;
}

// Copies the stored journal under the store's mutex, so the test checks a snapshot. at() throws if
// nothing was stored for `path`.
frame::Frame stored_chronological(const std::string& path) {
  auto& store = utils::chronological_store();
  std::lock_guard lock(store.mutex);
  return store.tables.at(path);
}

// Each test starts and ends with the read stores cleared, and each gets its own temporary folder
// for the export's files.
class CleaningCommands : public ::testing::Test {
 public:
  void SetUp() override {
    utils::clear_read_stores();
    std::string pattern = (fs::temp_directory_path() / "cleaning-commands-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in `pattern` in place, so the string then holds the name of the
    // folder it created.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    utils::clear_read_stores();
    fs::remove_all(folder_);
  }

  // The export through the dispatcher; its last event.
  RecordedEvent save() {
    // The export writes into this test's folder under the name 导入; output() names the same file
    // with a chosen extension.
    SentCall call = send("save_excel_file", {{"selectType", kLayout}, {"filePath", (folder_ / "导入.xlsx").string()}});
    EXPECT_EQ(call.answer->get().text, "null");
    const auto events = call.window->events();
    // The last event is taken as the export's outcome; no events gives an empty event, which fails
    // the name check.
    return events.empty() ? RecordedEvent{} : events.back();
  }
  fs::path output(std::string_view ext) const { return folder_ / ("导入." + std::string(ext)); }

  fs::path folder_;
};

}  // namespace

// A mapping that names only the account code must fail with an error event. The message lists
// every other required column of that command and layout, joined by 、, in the table's order; each
// layout of balance and auxiliary has its own list.
TEST_F(CleaningCommands, AMappingOfTheCodeAloneIsToldEveryRequiredColumnInOrder) {
  struct Case {
    std::string command;
    std::string_view layout;
    std::string error_event;
    std::string missing;
  } cases[] = {
      {"cleaning_balance", "余额分借贷两列", "balance_error",
       "科目名称、借贷方向、期初余额借方数、期初余额贷方数、借方发生额、贷方发生额、期末余额借方数、期末余额贷方数"},
      {"cleaning_balance", "余额以借贷列反应方向", "balance_error", "科目名称、期初方向、期初余额、借方发生额、贷方发生额、期末余额"},
      {"cleaning_balance", "余额以正负反应借贷方向", "balance_error", "科目名称、借贷方向、期初数、借方发生额、贷方发生额、期末数"},
      {"cleaning_auxiliary", "余额分借贷两列", "auxiliary_error",
       "核算项目类型编号、核算项目类型名称、核算项目编号、核算项目名称、期初借方、期初贷方、借方发生额、贷方发生额、期末借方、期末贷方"},
      {"cleaning_auxiliary", "余额以借贷列反应方向", "auxiliary_error",
       "核算项目类型编号、核算项目类型名称、核算项目编号、核算项目名称、期初方向、期初数、借方发生额、贷方发生额、期末数"},
      {"cleaning_auxiliary", "余额以正负反应借贷方向", "auxiliary_error",
       "核算项目类型编号、核算项目类型名称、核算项目编号、核算项目名称、期初数、借方发生额、贷方发生额、期末数"},
      {"cleaning_chronological", kLayout, "chronological_error",
       "记账时间、会计年、会计月、凭证种类、凭证编号、业务说明、借方发生额、贷方发生额"},
      {"cleaning_subsidiary", kLayout, "subsidiary_error",
       "记账时间、会计年、会计月、凭证种类、凭证编号、业务说明、核算项目类型编号、核算项目类型名称、核算项目ID、核算项目名称、"
       "借方发生额、贷方发生额"},
  };
  for (const Case& c : cases) {
    // One row holding only a code is enough to trigger the missing-column error.
    const RecordedEvent done = clean(c.command, {"科目编号"}, {{"1001"}}, "/in/账.xlsx", c.layout);
    EXPECT_EQ(done.name, c.error_event) << c.command << " " << c.layout;
    EXPECT_EQ(done.text(), "文件缺少所需列：" + c.missing + "，请确认选择的目标数据表类型与文件内容是否匹配")
        << c.command << " " << c.layout;
  }
}

TEST_F(CleaningCommands, TextVoucherNumbersKeepEachVoucherInOneRunInNumberOrder) {
  // Two lines per voucher, the lines of different vouchers interleaved as a file may give them.
  const auto line = [](const char* number, const char* code) {
    // Values follow the order of kChronologicalHeaders: date, year, month, type, number, summary,
    // code, debit, credit.
    return std::vector<json>{"2024-01-05", "2024", "1", "记", number, "摘要", code, 10, 0};
  };
  const RecordedEvent done = clean("cleaning_chronological", kChronologicalHeaders,
                                   {line("记 - 10", "1001"), line("记 - 2", "1002"), line("5", "1003"),
                                    line("记 - 10", "1004"), line("银收-3", "1005"), line("记 - 2", "1006"),
                                    line("记-12", "1007"), line("1", "1008"), line("银收-3", "1009"),
                                    line("记-12", "1010"), line("5", "1011"), line("1", "1012")},
                                   "/in/序时账.xlsx");
  // The worker must report success before the stored order can be checked.
  ASSERT_EQ(done.name, "cleaned_chronological") << done.text();
  // Text numbers in natural order before the integers, which keep their order.
  const std::vector<std::string> numbers = {"记 - 2", "记 - 2", "记 - 10", "记 - 10", "记-12", "记-12",
                                            "银收-3", "银收-3", "1",       "1",       "5",     "5"};
  // Within a voucher the lines keep their input order. For example, 记 - 2 came as 1002 and then
  // 1006, and both stay in that order.
  const std::vector<std::string> codes = {"1002", "1006", "1001", "1004", "1007", "1010",
                                          "1005", "1009", "1008", "1012", "1003", "1011"};
  const frame::Frame chronological = stored_chronological("/in/序时账.xlsx");
  EXPECT_EQ(texts(chronological, "凭证编号"), numbers);
  EXPECT_EQ(texts(chronological, "科目编号"), codes);
  // 编号 numbers the lines within each voucher from 1, so with two lines per voucher it alternates
  // 1, 2.
  EXPECT_EQ(chronological.find("编号")->i32s(), (std::vector<int32_t>{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}));

  clean_balance();
  const RecordedEvent saved = save();
  ASSERT_EQ(saved.name, "change_finish") << saved.text();
  // Without openpyxl only the workbook checks are skipped; the stored-table checks above have
  // already run.
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  json out = read_output(output("xlsx"), 12);
  std::vector<std::string> written_numbers, written_codes, written_lines;
  // In 凭证表-1 the cells at positions 5, 6 and 8 hold the voucher number, the line number and the
  // account code.
  for (const auto& row : out["rows"]["凭证表-1"]) {
    written_numbers.push_back(row[5].get<std::string>());
    written_lines.push_back(row[6].get<std::string>());
    written_codes.push_back(row[8].get<std::string>());
  }
  EXPECT_EQ(written_numbers, numbers);
  EXPECT_EQ(written_codes, codes);
  // The workbook keeps the same order as the stored table, and the line numbers are written as
  // text.
  EXPECT_EQ(written_lines, (std::vector<std::string>{"1", "2", "1", "2", "1", "2", "1", "2", "1", "2", "1", "2"}));
}

TEST_F(CleaningCommands, AnEmptyCellIsTheEmptyTextInTheTablesAndTheWorkbook) {
  clean_balance();
  // Voucher 7 has no type and no summary; the row without an account code goes.
  const RecordedEvent chronological = clean("cleaning_chronological", kChronologicalHeaders,
                                            {{"2024-01-05", "2024", "1", nullptr, "7", nullptr, "1122", 0, 500},
                                             {"2024-01-05", "2024", "1", nullptr, "7", "收款", nullptr, 500, 0},
                                             {"2024-01-05", "2024", "1", nullptr, "7", "收款", "1001", 500, 0}},
                                      "/in/序时账.xlsx");
  ASSERT_EQ(chronological.name, "cleaned_chronological") << chronological.text();
  const RecordedEvent auxiliary = clean("cleaning_auxiliary", kAuxiliaryHeaders,
                                        {{"1122", "应收账款", "01", "客户", "C1", nullptr, 0, 0, 0, 500, 0, 0}},
                                        "/in/辅助余额.xlsx");
  ASSERT_EQ(auxiliary.name, "cleaned_auxiliary") << auxiliary.text();
  const RecordedEvent subsidiary = clean(
      "cleaning_subsidiary", kSubsidiaryHeaders,
      {{"2024-01-05", "2024", "1", nullptr, "7", nullptr, "1122", "01", "客户", "C1", nullptr, 0, 500}},
      "/in/辅助明细.xlsx");
  ASSERT_EQ(subsidiary.name, "cleaned_subsidiary") << subsidiary.text();

  const frame::Frame table = stored_chronological("/in/序时账.xlsx");
  EXPECT_EQ(texts(table, "科目编号"), (std::vector<std::string>{"1122", "1001"}));
  EXPECT_EQ(texts(table, "业务说明"), (std::vector<std::string>{"", "收款"}));
  EXPECT_EQ(texts(table, "凭证种类"), (std::vector<std::string>{"", ""}));
  // No text column of any stored table holds the word.
  const auto no_word = [](const frame::Frame& t, const std::string& what) {
    for (const auto& column : t.columns()) {
      if (column.type() != frame::DType::Text) continue;
      for (size_t i = 0; i < column.size(); ++i) {
        EXPECT_EQ(column.texts().at(i).find("null"), std::string_view::npos) << what << " " << column.name();
      }
    }
  };
  no_word(*utils::balance_store().table, "balance");
  no_word(table, "journal");
  no_word(utils::auxiliary_store().tables.at("/in/辅助余额.xlsx"), "auxiliary");
  no_word(utils::subsidiary_store().tables.at("/in/辅助明细.xlsx"), "detail");

  // The detail line still finds its journal line, and the workbook holds no "null".
  const RecordedEvent saved = save();
  ASSERT_EQ(saved.name, "change_finish") << saved.text();
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  json out = read_output(output("xlsx"), 16);
  ASSERT_EQ(out["rows"]["核算项目明细表-1"].size(), 1u);
  // The detail line must match a journal line; its cell 6 holds the matched line's 编号, which is 1
  // here.
  EXPECT_EQ(out["rows"]["核算项目明细表-1"][0][6], "1");  // 编号 of the journal's line
  ASSERT_EQ(out["rows"]["凭证表-1"].size(), 2u);
  // The first voucher row has an empty cell, which the reader may return either as no value or as
  // empty text; both are accepted.
  EXPECT_TRUE(out["rows"]["凭证表-1"][0][7].is_null() || out["rows"]["凭证表-1"][0][7] == "") << out["rows"]["凭证表-1"];
  for (const auto& [sheet, rows] : out["rows"].items()) {
    for (const auto& row : rows) {
      // No cell of any sheet may be the text "null".
      for (const auto& cell : row) EXPECT_NE(cell, "null") << sheet;
    }
  }
}

TEST_F(CleaningCommands, AccountingFormsOfAmountsAndNoNegativeZero) {
  struct Case {
    json text;
    double value;
  };
  // Covers parentheses, both ASCII and full width, as negatives; the Unicode minus and the
  // full-width minus; a trailing minus; full-width digits; a currency sign with thousands
  // separators; a plus sign; and a unit after the number. "-0.001" must come out as 0.
  const std::vector<Case> cases = {
      {"(500.00)", -500}, {"−5", -5},  {"－7", -7}, {"1,000-", -1000}, {"１２３", 123},
      {"-0.001", 0},      {"¥ 1,234.50", 1234.5}, {"+8", 8}, {"12元", 12}, {"（30）", -30},
  };
  std::vector<std::vector<json>> rows;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each amount gets its own voucher number, i + 1, so every case is a separate one-line voucher
    // in the debit column.
    rows.push_back({"2024-01-05", "2024", "1", "记", std::to_string(i + 1), "摘要", "1001", cases[i].text, 0});
  }
  const RecordedEvent done = clean("cleaning_chronological", kChronologicalHeaders, rows, "/in/序时账.xlsx");
  ASSERT_EQ(done.name, "cleaned_chronological") << done.text();
  const frame::Frame chronological = stored_chronological("/in/序时账.xlsx");
  const auto& debits = chronological.find("借方发生额")->f64s();
  ASSERT_EQ(debits.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(debits[i], cases[i].value) << cases[i].text;
    // Catches −0, for example from "-0.001": it equals 0 but keeps the sign bit.
    EXPECT_FALSE(std::signbit(debits[i]) && debits[i] == 0) << cases[i].text;
  }

  clean_balance();
  ASSERT_EQ(save().name, "change_finish");
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  // Opens the xlsx as a zip and counts "<v>-0</v>" in every worksheet XML. The path is dumped as
  // JSON so that it arrives as a quoted Python string.
  const json found = python_json(R"(
import json, zipfile
z = zipfile.ZipFile()" + json(output("xlsx").string()).dump() + R"()
print(json.dumps(sum(z.read(n).count(b"<v>-0</v>") for n in z.namelist() if n.startswith("xl/worksheets/"))))
)").value_or(json());
  EXPECT_EQ(found, 0);
}

TEST_F(CleaningCommands, FullWidthAccountCodesTakeTheDirectionOfTheirClassDigit) {
  // The direction cells are left empty, so each direction must be derived from the code's first
  // digit, even in full width: １ gives 借, while ２ and ４ give 贷.
  const RecordedEvent done = clean("cleaning_balance", kBalanceHeaders,
                                   {{"１００１", "库存现金", "", 100, 0, 0, 0, 100, 0},
                                    {"２２０２", "应付账款", "", 0, 80, 0, 0, 0, 80},
                                    {"４００１", "实收资本", "", 0, 50, 0, 0, 0, 50}},
                                   "/in/余额表.xlsx");
  ASSERT_EQ(done.name, "cleaned_balance") << done.text();
  const frame::Frame& table = *utils::balance_store().table;
  // The codes are stored as given, still in full width; only the derived direction uses their
  // digit.
  EXPECT_EQ(texts(table, "科目编号"), (std::vector<std::string>{"１００１", "２２０２", "４００１"}));
  EXPECT_EQ(texts(table, "借贷方向"), (std::vector<std::string>{"借", "贷", "贷"}));
}
