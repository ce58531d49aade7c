// The export end to end: cleaned tables in the stores, both output files written, and what an
// independent reader finds in them.

#include "export/export_job.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "commands/call_doubles.h"
#include "commands/other_program.h"
#include "export_reading.h"
#include "cleaning_fixtures.h"
#include "export/frame_sheets.h"
#include "recording_sink.h"
#include "test_files.h"
#include "export/templates.h"
#include "utils/cleaning/balance_cleaning.h"
#include "utils/cleaning/voucher_line_cleaning.h"
#include "utils/core/stores.h"
#include "xlsx_surgery/package.h"
#include "xlsx_surgery/sheet_parts.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The balance layout every export here uses; the same text goes to clean_balance_table and to
// export_workbook.
constexpr std::string_view kTwoColumns = "余额分借贷两列";

// A mapped grid as the page sends it: header row first (cut by before_num), titles = headers.
struct MappedGrid {
  utils::Grid grid;
  json columns;
  utils::ClearingBalance clearing;
};

// The headers go in as the first JSON row so that the descriptors, built from the same headers,
// line up with the grid's columns.
MappedGrid mapped(const std::vector<std::string>& headers, const std::vector<std::vector<json>>& rows) {
  json data = json::array();
  data.push_back(headers);
  for (const auto& row : rows) data.push_back(row);
  return {cleaning_fixtures::grid_of(data), cleaning_fixtures::descriptors(headers), cleaning_fixtures::skip_header()};
}

// Two accounts, 1001 on the debit side and 2202 on the credit side, that later tests read back as
// the two rows of 科目余额表-1.
frame::Frame balance_table() {
  auto m = mapped({"科目编号", "科目名称", "借贷方向", "期初余额借方数", "期初余额贷方数", "借方发生额", "贷方发生额",
                   "期末余额借方数", "期末余额贷方数"},
                  {{"1001", "库存现金", "借", 100, 0, 50, 30, 120, 0}, {"2202", "应付账款", "贷", 0, 80, 10, 0, 0, 70}});
  auto cleaned = utils::clean_balance_table(std::move(m.grid), m.columns, m.clearing, kTwoColumns);
  EXPECT_TRUE(cleaned) << cleaned.error();
  return std::move(cleaned->table);
}

// The nine journal columns in order, shared by chronological_table and by the large export, which
// fills its grid by hand in the same order.
const std::vector<std::string> kChronologicalHeaders = {"记账时间", "会计年", "会计月", "凭证种类", "凭证编号",
                                                        "业务说明", "科目编号", "借方发生额", "贷方发生额"};

frame::Frame chronological_table(const std::vector<std::vector<json>>& rows) {
  auto m = mapped(kChronologicalHeaders, rows);
  auto cleaned = utils::clean_chronological_table(std::move(m.grid), m.columns, m.clearing);
  EXPECT_TRUE(cleaned) << cleaned.error();
  return std::move(*cleaned);
}

// Thirteen detail columns; unlike the journal, each line also carries the 核算项目 type and item.
frame::Frame subsidiary_table(const std::vector<std::vector<json>>& rows) {
  auto m = mapped({"记账时间", "会计年", "会计月", "凭证种类", "凭证编号", "业务说明", "科目编号", "核算项目类型编号",
                   "核算项目类型名称", "核算项目ID", "核算项目名称", "借方发生额", "贷方发生额"},
                  rows);
  auto cleaned = utils::clean_subsidiary_table(std::move(m.grid), m.columns, m.clearing);
  EXPECT_TRUE(cleaned) << cleaned.error();
  return std::move(*cleaned);
}

// Two vouchers of two balanced lines each, listed with voucher 2 of the 5th before voucher 1 of
// the 3rd, so the export's sorting shows as 1/1, 1/2, 2/1, 2/2.
const std::vector<std::vector<json>> kChronologicalLines = {
    {"2024-01-05", "2024", "1", "记", "2", "收到货款", "1002", 500, 0},
    {"2024-01-05", "2024", "1", "记", "2", "收到货款", "1122", 0, 500},
    {"2024-01-03", "2024", "1", "记", "1", "报销差旅费", "6602", 30, 0},
    {"2024-01-03", "2024", "1", "记", "1", "报销差旅费", "1001", 0, 30},
};

class ExportTest : public ::testing::Test {
 public:
  // The read stores are process-wide, so they are cleared on both sides of each test; the folder
  // carries the pid and the test name so runs and tests never share files.
  void SetUp() override {
    utils::clear_read_stores();
    folder_ = fs::temp_directory_path() / ("export-test-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    utils::clear_read_stores();
    fs::remove_all(folder_);
  }

  // Only the balance store holds a single table; the other stores are keyed maps.
  void store_balance(frame::Frame table) { utils::balance_store().table = std::move(table); }
  void store(utils::MapStore& store, std::string key, frame::Frame table) {
    // insert_or_assign lets a later call with the same key replace that table.
    store.tables.insert_or_assign(std::move(key), std::move(table));
  }

  // Both helpers export as after the user agreed to replace what is there.
  std::unique_ptr<RecordingSink> run_export(std::string_view layout = kTwoColumns) {
    // The final true is the agreement to replace; the stem 报表.a keeps its inner period, so the
    // pair written is 报表.a.xlsx and 报表.a.xlsm.
    auto window = std::make_unique<RecordingSink>();
    app::export_workbook(*window, layout, (folder_ / "报表.a.xlsx").string(), true);
    return window;
  }
  // The export as the page starts it, through the dispatcher; the events once it has answered.
  std::vector<RecordedEvent> save_through_dispatcher(const fs::path& file_path) {
    // The events are read only after the answer arrives, so the export has sent everything by
    // then; a "null" answer text means the call itself succeeded whatever the export reported.
    SentCall call = send("save_excel_file", {{"selectType", kTwoColumns}, {"filePath", file_path.string()}, {"replace", true}});
    EXPECT_TRUE(call.found);
    const Answer answer = call.answer->get();
    EXPECT_TRUE(answer.ok && answer.text == "null") << answer.text;
    return call.window->events();
  }
  // Looks only for the fixed name 报表.a.<ext> that run_export writes into the test folder.
  bool written(std::string_view ext) const { return fs::exists(folder_ / (std::string("报表.a.") + std::string(ext))); }

  fs::path folder_;
};

}  // namespace

TEST_F(ExportTest, BalanceAndChronologicalGiveBothFiles) {
  store_balance(balance_table());
  store(utils::chronological_store(), "/in/j.xlsx", chronological_table(kChronologicalLines));
  auto window = run_export();

  const auto events = window->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "change_finish");
  EXPECT_EQ(events.back().text(), "生成前端数据完成，文件储存在：报表.a.xlsx 与 报表.a.xlsm");
  std::vector<std::string> texts;
  for (const auto& e : events) texts.push_back(e.name + ":" + e.text());
  // The full sequence for a balance table and a journal: with no detail stored, the detail sheet
  // is skipped with a progress note and the run still finishes.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "write_progress:请稍后…………正在检查所需数据的完整性…………",
                       "write_progress:请稍后…………正在生成“科目余额表-1”数据表…………",
                       "write_progress:请稍后…………“科目余额表-1”数据表生成完成…………",
                       "write_progress:请稍后…………正在准备序时账数据…………",
                       "write_progress:请稍后…………正在生成“凭证表”数据表…………",
                       "write_progress:请稍后…………正在生成“核算项目余额表”数据表…………",
                       "write_progress:请稍后…………正在准备辅助明细账所需数据…………",
                       "write_progress:未检测到辅助明细账数据，已跳过核算项目明细表生成",
                       "write_progress:数据写入完成，正在保存文件，请稍后…………",
                       "write_progress:文件创建完成…………",
                       "change_finish:生成前端数据完成，文件储存在：报表.a.xlsx 与 报表.a.xlsm",
                   }));
  ASSERT_TRUE(written("xlsx") && written("xlsm"));
  // The busy flag is cleared once the run has ended.
  EXPECT_FALSE(app::export_in_progress().load());
  // The stores keep their tables.
  EXPECT_TRUE(utils::balance_store().table.has_value());

  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  for (std::string ext : {"xlsx", "xlsm"}) {
    SCOPED_TRACE(ext);
    // Width 12 reads the first twelve columns of each data row.
    json out = read_output(folder_ / ("报表.a." + ext), 12);
    const auto& members = out["members"];
    // Only the xlsm carries the VBA project, and neither file keeps a calcChain part.
    const bool has_vba = std::find(members.begin(), members.end(), "xl/vbaProject.bin") != members.end();
    const bool has_chain = std::find(members.begin(), members.end(), "xl/calcChain.xml") != members.end();
    EXPECT_EQ(has_vba, ext == "xlsm");
    EXPECT_FALSE(has_chain);
    // Sheet order and state as the template gives them, with the import sheet hidden.
    EXPECT_EQ(out["sheets"], json::parse(R"([["vrlimporttempsheet","hidden"],["编制指南","visible"],
      ["科目余额表-1","visible"],["凭证表-1","visible"],["核算项目余额表-1","visible"],["核算项目明细表-1","visible"]])"));
    // Balance rows in code order, amounts as numbers.
    const auto& balance = out["rows"]["科目余额表-1"];
    ASSERT_EQ(balance.size(), 2u);
    // Index 1 is column 2, the code column that read_output stops on; index 3 is the direction and
    // index 4 the opening debit, read back as a number.
    EXPECT_EQ(balance[0][1], "1001");
    EXPECT_EQ(balance[1][1], "2202");
    EXPECT_EQ(balance[0][3], "借");
    EXPECT_EQ(balance[0][4], 100);
    // Journal sorted by voucher, line numbers per voucher, the row-number formula kept.
    const auto& chronological = out["rows"]["凭证表-1"];
    ASSERT_EQ(chronological.size(), 4u);
    std::vector<std::string> numbers;
    // Indices 5 and 6 give the voucher number and the line number within it, so "1/2" is voucher
    // 1's second line.
    for (const auto& row : chronological) numbers.push_back(row[5].get<std::string>() + "/" + row[6].get<std::string>());
    EXPECT_EQ(numbers, (std::vector<std::string>{"1/1", "1/2", "2/1", "2/2"}));
    // The row-number formulas stay, moved to each data row.
    for (std::string sheet : {"科目余额表-1", "凭证表-1"}) {
      const auto& f = out["formulas"][sheet];
      ASSERT_TRUE(f[0].is_string() && f[1].is_string()) << f;
      // f[0] is column A of row 5 and f[1] column A of the last data row, last being 4 plus the
      // row count; the journal's four rows make it row 8, whose formula must mention 8.
      EXPECT_TRUE(f[0].get<std::string>().starts_with("=")) << f;
      EXPECT_NE(f[1].get<std::string>().find(std::to_string(f[2].get<int>())), std::string::npos) << f;
    }
    // No auxiliary store was filled, so the 核算项目余额表 sheet has no data rows.
    EXPECT_TRUE(out["rows"]["核算项目余额表-1"].empty());
  }
}

// The detail lines both name voucher 2 and code 1122; the journal has one such line, so one detail
// line takes it and the duplicate is dropped with a progress warning counting 1 row.
TEST_F(ExportTest, SubsidiaryRowsTakeTheChronologicalLineNumbers) {
  store_balance(balance_table());
  store(utils::chronological_store(), "/in/j.xlsx", chronological_table(kChronologicalLines));
  auto aux = mapped({"科目编号", "科目名称", "核算项目类型编号", "核算项目类型名称", "核算项目编号", "核算项目名称",
                     "借贷方向", "期初借方", "期初贷方", "借方发生额", "贷方发生额", "期末借方", "期末贷方"},
                    {{"1122", "应收账款", "01", "客户", "C1", "甲公司", "借", 0, 0, 0, 500, 0, 0}});
  // The auxiliary balance store needs a table; its exact content does not matter here.
  store(utils::auxiliary_store(), "/in/a.xlsx", *frame::Frame::from_columns({}));
  // Two detail lines of voucher 2; the second appears twice in the detail but once in the journal.
  const std::vector<json> line = {"2024-01-05", "2024", "1", "记", "2", "收到货款", "1122", "01", "客户", "C1", "甲公司", 0, 500};
  // The same line twice, to give the duplicate that finds no journal line of its own.
  store(utils::subsidiary_store(), "/in/d.xlsx", subsidiary_table({line, line}));
  auto window = run_export();
  std::vector<std::string> texts;
  for (const auto& e : window->events()) texts.push_back(e.text());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "辅助明细账有 1 行未能在序时账中匹配到凭证编号，已剔除，请核实源数据"),
            texts.end());
  EXPECT_EQ(window->events().back().name, "change_finish");
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  // Width 14 because the detail sheet has more columns than the others.
  json out = read_output(folder_ / "报表.a.xlsx", 14);
  const auto& subsidiary = out["rows"]["核算项目明细表-1"];
  ASSERT_EQ(subsidiary.size(), 1u);
  EXPECT_EQ(subsidiary[0][6], "2");  // 编号 of the journal's credit line of voucher 2
}

TEST_F(ExportTest, ChronologicalFilesAreStackedInTheStoresOrder) {
  // Keys in map order: an empty table first gives way; an empty one after rows is appended.
  const auto voucher = [](const char* number, const char* code) {
    return std::vector<json>{"2024-01-05", "2024", "1", "记", number, "摘要", code, 10, 0};
  };
  store_balance(balance_table());
  // Keys sort as 1 to 4, so the empty 1.xlsx comes first and 3.xlsx falls between tables with
  // rows.
  store(utils::chronological_store(), "/in/1.xlsx", chronological_table({}));
  store(utils::chronological_store(), "/in/2.xlsx", chronological_table({voucher("1", "1001"), voucher("1", "1002")}));
  store(utils::chronological_store(), "/in/3.xlsx", chronological_table({}));
  store(utils::chronological_store(), "/in/4.xlsx", chronological_table({voucher("2", "1122")}));

  // A table that does not match the journal's columns ends the export with the stacking error.
  store(utils::chronological_store(), "/in/5.xlsx", balance_table());
  auto refused = run_export();
  ASSERT_EQ(refused->events().back().name, "write_error");
  EXPECT_TRUE(refused->events().back().text().starts_with("无法合并表：")) << refused->events().back().text();
  // The stacking error ends the run before any file is saved.
  EXPECT_FALSE(written("xlsx") || written("xlsm"));

  // With the mismatched table gone the same stores export to the end.
  utils::chronological_store().tables.erase("/in/5.xlsx");
  auto window = run_export();
  ASSERT_EQ(window->events().back().name, "change_finish") << window->events().back().text();
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  json out = read_output(folder_ / "报表.a.xlsx", 12);
  std::vector<std::string> codes;
  // Index 8 is column 9, the journal's code column; 2.xlsx's two lines come before 4.xlsx's one
  // and the empty tables add nothing.
  for (const auto& row : out["rows"]["凭证表-1"]) codes.push_back(row[8].get<std::string>());
  EXPECT_EQ(codes, (std::vector<std::string>{"1001", "1002", "1122"}));
}

// Small files stack like large ones: every line of two one-line detail files finds its journal line.
TEST_F(ExportTest, OneLineSubsidiaryFilesEachFindTheirChronologicalLine) {
  store_balance(balance_table());
  store(utils::chronological_store(), "/in/j.xlsx", chronological_table(kChronologicalLines));
  store(utils::auxiliary_store(), "/in/a.xlsx", *frame::Frame::from_columns({}));
  store(utils::subsidiary_store(), "/in/d1.xlsx",
        subsidiary_table({{"2024-01-05", "2024", "1", "记", "2", "收到货款", "1122", "01", "客户", "C1", "甲", 0, 500}}));
  store(utils::subsidiary_store(), "/in/d2.xlsx",
        subsidiary_table({{"2024-01-03", "2024", "1", "记", "1", "报销差旅费", "6602", "01", "客户", "C9", "丙", 30, 0}}));
  auto window = run_export();
  const auto events = window->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "change_finish") << events.back().text();
  // No progress text may report an unmatched detail line.
  for (const auto& e : events) EXPECT_EQ(e.text().find("未能在序时账中匹配"), std::string::npos) << e.text();
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  json out = read_output(folder_ / "报表.a.xlsx", 14);
  std::vector<std::string> items;
  for (const auto& row : out["rows"]["核算项目明细表-1"]) items.push_back(row[12].get<std::string>());
  // Index 12 is column 13; the rows come out with voucher 1's C9 before voucher 2's C1, although
  // d1, which holds C1, comes first in the store.
  EXPECT_EQ(items, (std::vector<std::string>{"C9", "C1"}));
}

TEST_F(ExportTest, StopsThatWriteNothing) {
  struct Case {
    std::string name;
    std::function<void(ExportTest&)> fill;
    std::string error;
  };
  // Each case fails at a different step with one write_error and no file: an empty store, a
  // journal missing, an auxiliary balance without detail, detail lines with nothing to link to,
  // journals that cannot be stacked, and a detail without its month column.
  const std::vector<Case> cases = {
      {"nothing loaded", [](ExportTest&) {}, "获取科目余额表的数据失败，请确认是否正确设置完成对应关系。"},
      {"only the balance table", [](ExportTest& t) { t.store_balance(balance_table()); }, "找不到列“会计月”"},
      {"auxiliary balance without detail",
       [](ExportTest& t) {
         t.store_balance(balance_table());
         t.store(utils::chronological_store(), "/j", chronological_table(kChronologicalLines));
         t.store(utils::auxiliary_store(), "/a", *frame::Frame::from_columns({}));
       },
       "缺少辅助明细账的数据，请根据文件选择目标数据表类型，设置完成对应关系并确定，等待数据处理完成后重试！"},
      {"detail rows and an empty journal",
       [](ExportTest& t) {
         t.store_balance(balance_table());
         t.store(utils::chronological_store(), "/j", chronological_table({}));
         t.store(utils::auxiliary_store(), "/a", *frame::Frame::from_columns({}));
         const std::vector<json> line = {"2024-01-05", "2024", "1", "记", "2", "x", "1122", "01", "客户", "C1", "甲", 0, 5};
         t.store(utils::subsidiary_store(), "/d", subsidiary_table({line}));
       },
       "序时账清洗后无有效数据，无法关联辅助明细账，请检查序时账的剔除关键字设置后重试"},
      {"two journals whose columns differ",
       [](ExportTest& t) {
         t.store_balance(balance_table());
         t.store(utils::chronological_store(), "/j1", chronological_table(kChronologicalLines));
         // Cleaning leaves the journal with 11 columns; dropping 业务说明 from a copy leaves 10, the
         // two counts the error names.
         t.store(utils::chronological_store(), "/j2", *chronological_table(kChronologicalLines).drop({"业务说明"}));
       },
       "无法合并表：列数不同（11 与 10）"},
      {"a detail without its month",
       [](ExportTest& t) {
         t.store_balance(balance_table());
         t.store(utils::chronological_store(), "/j", chronological_table(kChronologicalLines));
         t.store(utils::auxiliary_store(), "/a", *frame::Frame::from_columns({}));
         const std::vector<json> line = {"2024-01-05", "2024", "1", "记", "2", "x", "1122", "01", "客户", "C1", "甲", 0, 5};
         t.store(utils::subsidiary_store(), "/d", *subsidiary_table({line}).drop({"会计月"}));
       },
       "找不到列“会计月”"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per TEST_F, not per case, so the stores are cleared here before each case
    // fills them.
    utils::clear_read_stores();
    c.fill(*this);
    auto window = run_export();
    const auto events = window->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "write_error");
    EXPECT_EQ(events.back().text(), c.error);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "write_error"; }), 1);
    EXPECT_FALSE(written("xlsx") || written("xlsm"));
    // The busy flag must be down again after a failed run too.
    EXPECT_FALSE(app::export_in_progress().load());
  }
}

// A window whose send of one text throws, as a send that runs out of memory would.
class ThrowingSink : public RecordingSink {
 public:
  ThrowingSink(std::string text, std::function<void()> fail) : text_(std::move(text)), fail_(std::move(fail)) {}
  // The event is recorded before fail_ runs, so the log still holds the text that threw; the
  // payload is parsed and compared with the plain text, so only an event whose JSON is exactly
  // that string throws.
  bool emit(std::string_view event, std::string json) override {
    const bool failing = nlohmann::json::parse(json) == text_;
    const bool sent = RecordingSink::emit(event, std::move(json));
    if (failing) fail_();
    return sent;
  }

 private:
  std::string text_;
  std::function<void()> fail_;
};

// Every way an export fails, with all it sends in order: the steps it got through, then one
// write_error, and nothing after it.
TEST_F(ExportTest, EachFailureSendsItsStepsThenOneError) {
  const std::vector<json> subsidiary_line = {"2024-01-05", "2024", "1", "记", "2", "x", "1122", "01", "客户", "C1", "甲",
  0, 5};
  const auto balance_and_chronological = [](ExportTest& t) {
    t.store_balance(balance_table());
    t.store(utils::chronological_store(), "/j", chronological_table(kChronologicalLines));
  };
  // The frame sits behind a shared_ptr so the returned lambda stays copyable, as std::function
  // requires; each call hands store its own copy of the frame.
  const auto with_subsidiary = [&](frame::Frame subsidiary) {
    return [=, subsidiary = std::make_shared<frame::Frame>(std::move(subsidiary))](ExportTest& t) {
      balance_and_chronological(t);
      t.store(utils::auxiliary_store(), "/a", *frame::Frame::from_columns({}));
      t.store(utils::subsidiary_store(), "/d", *subsidiary);
    };
  };
  const std::vector<std::string> checked = {"write_progress:请稍后…………正在检查所需数据的完整性…………"};
  // Appends tail to a copy of head, so each prefix below is built on the one before.
  const auto then = [](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Each prefix is what a run sends before failing at that stage: checked, then the balance sheet
  // begun, the journal begun, the detail begun, and finally saving.
  const auto balance_begun = then(checked, {"write_progress:请稍后…………正在生成“科目余额表-1”数据表…………"});
  const auto chronological_begun = then(balance_begun, {"write_progress:请稍后…………“科目余额表-1”数据表生成完成…………",
                                                        "write_progress:请稍后…………正在准备序时账数据…………"});
  const auto subsidiary_begun = then(chronological_begun, {"write_progress:请稍后…………正在生成“凭证表”数据表…………",
                                                           "write_progress:请稍后…………正在生成“核算项目余额表”数据表…………",
                                                           "write_progress:请稍后…………正在准备辅助明细账所需数据…………"});
  const auto saving = then(subsidiary_begun, {"write_progress:未检测到辅助明细账数据，已跳过核算项目明细表生成",
                                              "write_progress:数据写入完成，正在保存文件，请稍后…………"});
  struct Case {
    std::string name;
    std::function<void(ExportTest&)> fill;
    std::vector<std::string> events;
    std::string file = "报表.a.xlsx";  // in the test's folder
    std::function<std::unique_ptr<RecordingSink>()> window = [] { return std::make_unique<RecordingSink>(); };
  };
  const std::vector<Case> cases = {
      {"another export running",
       [](ExportTest& t) {
         t.store_balance(balance_table());
         // Sets the flag directly as if another export held it; the run answers with the busy
         // error alone and must leave the flag set.
         app::export_in_progress().store(true);
       },
       {"write_error:已有导出任务正在进行，请等待其完成"}},
      {"an auxiliary balance without its detail",
       [&](ExportTest& t) {
         balance_and_chronological(t);
         t.store(utils::auxiliary_store(), "/a", *frame::Frame::from_columns({}));
       },
       then(checked, {"write_error:缺少辅助明细账的数据，请根据文件选择目标数据表类型，设置完成对应关系并确定，等待数据处理完成后重试！"})},
      {"a path without a file name", balance_and_chronological,
       then(balance_begun, {"write_error:无法识别输出文件名，请更换保存位置（不要选择磁盘根目录）"}), "/"},
      {"no balance table", [](ExportTest&) {},
       then(balance_begun, {"write_error:获取科目余额表的数据失败，请确认是否正确设置完成对应关系。"})},
      {"two journals whose columns differ",
       [&](ExportTest& t) {
         balance_and_chronological(t);
         t.store(utils::chronological_store(), "/j2", *chronological_table(kChronologicalLines).drop({"业务说明"}));
       },
       then(chronological_begun, {"write_error:无法合并表：列数不同（11 与 10）"})},
      {"no journal", [](ExportTest& t) { t.store_balance(balance_table()); },
       then(chronological_begun, {"write_error:找不到列“会计月”"})},
      {"a journal without a column its sheet needs",
       [](ExportTest& t) {
         t.store_balance(balance_table());
         t.store(utils::chronological_store(), "/j", *chronological_table(kChronologicalLines).drop({"业务说明"}));
       },
       then(chronological_begun, {"write_error:找不到列“业务说明”"})},
      {"detail rows and an empty journal",
       [&](ExportTest& t) {
         with_subsidiary(subsidiary_table({subsidiary_line}))(t);
         t.store(utils::chronological_store(), "/j", chronological_table({}));
       },
       then(subsidiary_begun, {"write_error:序时账清洗后无有效数据，无法关联辅助明细账，请检查序时账的剔除关键字设置后重试"})},
      // The rows that found no journal line are reported before the missing column stops it.
      {"a detail without its month", with_subsidiary(*subsidiary_table({subsidiary_line}).drop({"会计月"})),
       then(subsidiary_begun, {"write_progress:辅助明细账有 1 行未能在序时账中匹配到凭证编号，已剔除，请核实源数据",
                               "write_error:找不到列“会计月”"})},
      {"a detail without a column its sheet needs",
      with_subsidiary(*subsidiary_table({subsidiary_line}).drop({"核算项目名称"})),
       then(subsidiary_begun, {"write_progress:辅助明细账有 1 行未能在序时账中匹配到凭证编号，已剔除，请核实源数据",
                               "write_error:找不到列“核算项目名称”"})},
      {"a folder that is not there", balance_and_chronological,
       then(saving, {"write_error:保存 xlsx 失败：文件或文件夹不存在"}), "无此文件夹/报表.xlsx"},
      {"an exception while it runs", balance_and_chronological,
       then(chronological_begun, {"write_error:导出时发生内部异常，请重试（窗口已关闭）"}), "报表.a.xlsx",
       [] {
         return std::make_unique<ThrowingSink>("请稍后…………正在准备序时账数据…………",
                                               [] { throw std::runtime_error("窗口已关闭"); });
       }},
      {"something thrown that is no exception", balance_and_chronological,
       then(chronological_begun, {"write_error:导出时发生内部异常，请重试"}), "报表.a.xlsx",
       [] { return std::make_unique<ThrowingSink>("请稍后…………正在准备序时账数据…………", [] { throw 1; }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    utils::clear_read_stores();
    c.fill(*this);
    // Read after fill, so the busy case expects the flag still set and every other case expects it
    // down.
    const bool busy = app::export_in_progress().load();
    auto window = c.window();
    app::export_workbook(*window, kTwoColumns, c.file == "/" ? folder_.string() + "/" : (folder_ / c.file).string());
    std::vector<std::string> events;
    for (const auto& e : window->events()) events.push_back(e.name + ":" + e.text());
    EXPECT_EQ(events, c.events);
    EXPECT_FALSE(written("xlsx") || written("xlsm"));
    EXPECT_EQ(app::export_in_progress().load(), busy);  // as the run found it
    // Lowered after every case so the busy case does not leak into the next.
    app::export_in_progress().store(false);
  }
}

TEST_F(ExportTest, OutputNameProblemsAndTheBusyGuard) {
  store_balance(balance_table());
  {
    RecordingSink window;
    // A path ending in "/" has no file name, so the run stops with the name error.
    app::export_workbook(window, kTwoColumns, folder_.string() + "/");
    EXPECT_EQ(window.events().back().text(), "无法识别输出文件名，请更换保存位置（不要选择磁盘根目录）");
  }
  // A second export while one runs gets only the busy error and leaves the flag set.
  app::export_in_progress().store(true);
  RecordingSink window;
  app::export_workbook(window, kTwoColumns, (folder_ / "x.xlsx").string());
  EXPECT_EQ(window.names(), (std::vector<std::string>{"write_error"}));
  EXPECT_EQ(window.events()[0].text(), "已有导出任务正在进行，请等待其完成");
  EXPECT_TRUE(app::export_in_progress().load());
  app::export_in_progress().store(false);
}

TEST_F(ExportTest, TypedNamesKeepTheirPeriodsAndFilesThereAreReplacedOnlyWhenAgreed) {
  store_balance(balance_table());
  store(utils::chronological_store(), "/in/j.xlsx", chronological_table(kChronologicalLines));
  // The export as the page starts it; the events once it has answered.
  const auto save = [&](const std::string& stem, std::optional<bool> replace) {
    json args = {{"selectType", kTwoColumns}, {"filePath", (folder_ / (stem + ".xlsx")).string()}};
    if (replace) args["replace"] = *replace;
    SentCall call = send("save_excel_file", args);
    EXPECT_EQ(call.answer->get().text, "null");
    return call.window->events();
  };
  const auto finish = [](const std::vector<RecordedEvent>& events) {
    return events.empty() ? std::string() : events.back().name + ":" + events.back().text();
  };
  const auto errors = [](const std::vector<RecordedEvent>& events) {
    return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "write_error"; });
  };
  // Name to content for each entry of the test folder, compared whole before and after each
  // refused save.
  const auto files = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) found[entry.path().filename().string()] = read_file(entry.path());
    return found;
  };

  // A typed name keeps its period: the pair is "客户 2024.01.xlsx" and "客户 2024.01.xlsm".
  EXPECT_EQ(finish(save("客户 2024.01", std::nullopt)),
            "change_finish:生成前端数据完成，文件储存在：客户 2024.01.xlsx 与 客户 2024.01.xlsm");
  EXPECT_EQ(finish(save("客户 2024.02", false)),
            "change_finish:生成前端数据完成，文件储存在：客户 2024.02.xlsx 与 客户 2024.02.xlsm");
  const auto first = files();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : first) names.push_back(name);
  // std::map keeps the names sorted, which fixes this order.
  EXPECT_EQ(names, (std::vector<std::string>{"客户 2024.01.xlsm", "客户 2024.01.xlsx", "客户 2024.02.xlsm", "客户 2024.02.xlsx"}));

  // Unasked, nothing there is replaced: the one failure names what is there, and nothing follows.
  struct Case {
    std::optional<bool> replace;
    std::vector<std::string> removed;
    std::string error;
  };
  // Without replace set to true, each existing name of the pair is listed and nothing is written.
  // The third case removes the xlsx for good, so only the xlsm is named, and the xlsx is not
  // written either.
  const std::vector<Case> cases = {
      {std::nullopt, {}, "客户 2024.01.xlsx 与 客户 2024.01.xlsm 已存在，没有替换。请重新导出，在询问时选择“替换”，或换一个文件名"},
      {false, {}, "客户 2024.01.xlsx 与 客户 2024.01.xlsm 已存在，没有替换。请重新导出，在询问时选择“替换”，或换一个文件名"},
      {false, {"客户 2024.01.xlsx"}, "客户 2024.01.xlsm 已存在，没有替换。请重新导出，在询问时选择“替换”，或换一个文件名"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    for (const auto& name : c.removed) fs::remove(folder_ / name);
    auto before = files();
    const auto events = save("客户 2024.01", c.replace);
    EXPECT_EQ(finish(events), "write_error:" + c.error);
    EXPECT_EQ(errors(events), 1);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(files(), before);
  }
  // Agreed, both are written again.
  write_file(folder_ / "客户 2024.01.xlsx", "earlier");
  EXPECT_EQ(finish(save("客户 2024.01", true)),
            "change_finish:生成前端数据完成，文件储存在：客户 2024.01.xlsx 与 客户 2024.01.xlsm");
  const auto after = files();
  // A zip package starts with the bytes "PK", which the earlier plain text does not.
  EXPECT_TRUE(after.at("客户 2024.01.xlsx").starts_with("PK")) << "the earlier file was not replaced";
  EXPECT_TRUE(after.at("客户 2024.01.xlsm").starts_with("PK"));
  // Still exactly the four files of the pair, so no temporary was left behind.
  EXPECT_EQ(after.size(), 4u);
  EXPECT_FALSE(app::export_in_progress().load());
}

// Restores what a case changed in the process: the file size limit and the signal it raises.
struct FileSizeLimit {
  // By default SIGXFSZ ends the process when a write passes RLIMIT_FSIZE; ignoring it makes the
  // write fail with EFBIG instead, so the export sees an error it can report.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved);
    previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Puts back both the limit and the previous handler, even when the case fails.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
  }
  rlimit saved{};
  sighandler_t previous{};
};

// What a folder holds: each entry's name with its content, or "<folder>" for a folder.
std::map<std::string, std::string> folder_state(const fs::path& folder) {
  std::map<std::string, std::string> state;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Folders are recorded as "<folder>" so that comparing two states also covers folder entries
    // without reading into them.
    state[entry.path().filename().string()] = entry.is_directory() ? "<folder>" : read_file(entry.path());
  }
  return state;
}

TEST_F(ExportTest, AFailedSaveEndsTheRunAndLeavesEarlierFilesIntact) {
  store_balance(balance_table());
  store(utils::chronological_store(), "/j", chronological_table(kChronologicalLines));
  // The sizes this export's files have, for a disk that fills between the two.
  fs::create_directories(folder_ / "sizes");
  // A full save into a separate folder measures the sizes this export's files have.
  ASSERT_EQ(save_through_dispatcher(folder_ / "sizes" / "报表.xlsx").back().name, "change_finish");
  const auto xlsx_size = fs::file_size(folder_ / "sizes" / "报表.xlsx");
  const auto xlsm_size = fs::file_size(folder_ / "sizes" / "报表.xlsm");
  // The limit (xlsx_size + xlsm_size) / 2 must let the xlsx through and stop the xlsm; for example
  // 10000 and 10100 give 10050, which only holds when the xlsm is more than 2 bytes larger.
  ASSERT_GT(xlsm_size, xlsx_size + 2);

  struct Case {
    std::string name;
    // Lays out the folder; gives the path chosen in the save dialog.
    std::function<fs::path(const fs::path& folder)> prepare;
    std::string error;
    bool needs_non_root = false;  // root writes into a read-only folder
    std::function<std::unique_ptr<FileSizeLimit>()> limit = [] { return nullptr; };
    bool earlier = true;  // the folder holds the files of an earlier save
  };
  const std::vector<Case> cases = {
      {"missing folder", [](const fs::path& f) { return f / "无此文件夹" / "报表.xlsx"; },
       "保存 xlsx 失败：文件或文件夹不存在"},
      {"read-only folder",
       [](const fs::path& f) {
         ::chmod(f.c_str(), 0555);
         // The folder at 0555 refuses new entries, so not even the temporary can be made.
         return f / "报表.xlsx";
       },
       "保存 xlsx 失败：没有访问权限", true},
      {"the xlsx name taken by a folder",
       [](const fs::path& f) {
         fs::remove(f / "报表.xlsx");
         fs::create_directories(f / "报表.xlsx" / "内容");
         return f / "报表.xlsx";
       },
       "保存 xlsx 失败：同名的文件夹已存在"},
      // The xlsx is in place before the xlsm's rename fails: it is put back.
      {"the xlsm name taken by a folder",
       [](const fs::path& f) {
         fs::remove(f / "报表.xlsm");
         fs::create_directories(f / "报表.xlsm" / "内容");
         return f / "报表.xlsx";
       },
       "保存 xlsm 失败：同名的文件夹已存在"},
      {"the xlsm name taken by a folder, no earlier xlsx",
       [](const fs::path& f) {
         fs::create_directories(f / "报表.xlsm" / "内容");
         return f / "报表.xlsx";
       },
       "保存 xlsm 失败：同名的文件夹已存在", false, [] { return nullptr; }, false},
      {"the disk takes no more", [](const fs::path& f) { return f / "报表.xlsx"; }, "保存 xlsx 失败：文件过大，磁盘无法写入",
       false, [] { return std::make_unique<FileSizeLimit>(4096); }},
      // The xlsx is written whole, the xlsm is not.
      {"the disk fills during the xlsm", [](const fs::path& f) { return f / "报表.xlsx"; },
       "保存 xlsm 失败：文件过大，磁盘无法写入", false,
       [=] { return std::make_unique<FileSizeLimit>((xlsx_size + xlsm_size) / 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root ignores the read-only mode, so that case is skipped when running as root.
    if (c.needs_non_root && ::geteuid() == 0) continue;
    const fs::path folder = folder_ / c.name;
    fs::create_directories(folder);
    if (c.earlier) {
      // Earlier files are put in place so the check below proves they survive the failed save.
      for (std::string ext : {"xlsx", "xlsm"}) write_file(folder / ("报表." + ext), "earlier " + ext);
    }
    const fs::path chosen = c.prepare(folder);
    const auto before = folder_state(folder);
    std::vector<RecordedEvent> events;
    {
      // The limit lives only for the save's scope, so reading the results afterwards is not
      // limited.
      auto limit = c.limit();
      events = save_through_dispatcher(chosen);
    }
    ::chmod(folder.c_str(), 0700);

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "write_error");
    EXPECT_EQ(events.back().text(), c.error);
    for (const auto& e : events) {
      EXPECT_NE(e.name, "change_finish");
      EXPECT_NE(e.name, "warring_finish");
      EXPECT_NE(e.text(), "文件创建完成…………");
    }
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.name == "write_error"; }), 1);
    // Both earlier files as they were (or still none), and no temporary file behind.
    EXPECT_EQ(folder_state(folder), before);
    EXPECT_FALSE(app::export_in_progress().load());
  }
}

// The names in a folder that begin with `prefix`.
std::vector<std::string> names_starting(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (std::string name = entry.path().filename().string(); name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

TEST_F(ExportTest, ANewSaveRemovesTheTemporariesOfAKilledSaveAndNothingElse) {
  // A non-null role means this run is the child that other_program::start launches below; it
  // performs the killed save and takes no part in the parent's checks.
  if (const char* role = other_program::role()) {
    // "<folder>@<bytes>": a save killed by the file-size limit once it has written that much.
    const std::string text = role;
    const size_t at = text.rfind('@');
    store_balance(balance_table());
    store(utils::chronological_store(), "/j", chronological_table(kChronologicalLines));
    fs::remove_all(folder_);  // this process ends before its TearDown
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // No SIGXFSZ handler is installed here, so passing this limit kills the child with that
    // signal.
    limit.rlim_cur = std::stoul(text.substr(at + 1));
    ::setrlimit(RLIMIT_FSIZE, &limit);
    save_through_dispatcher(fs::path(text.substr(0, at)) / "导入模板.xlsx");
    return;  // not reached
  }
  store_balance(balance_table());
  store(utils::chronological_store(), "/j", chronological_table(kChronologicalLines));
  fs::create_directories(folder_ / "sizes");
  // A full save in a separate folder measures the real sizes of the pair.
  ASSERT_EQ(save_through_dispatcher(folder_ / "sizes" / "导入模板.xlsx").back().name, "change_finish");
  const auto xlsx_size = fs::file_size(folder_ / "sizes" / "导入模板.xlsx");
  const auto xlsm_size = fs::file_size(folder_ / "sizes" / "导入模板.xlsm");

  const fs::path folder = folder_ / "out";
  fs::create_directories(folder);
  // The user's own files beside the outputs, named as a temporary of ours once was.
  const std::vector<std::string> users = {".导入模板.xlsx.backup", ".导入模板.xlsm.notes1", ".导入模板.xlsx.ReadO1"};
  for (const auto& name : users) write_file(folder / name, "the user's " + name);
  // A read-only file among the user's names; its mode must survive the clean-up.
  fs::permissions(folder / ".导入模板.xlsx.ReadO1", fs::perms::owner_read | fs::perms::group_read);
  // Marked as ours but left alone: a link, a folder, the temporary of a save still running
  // (its lock held); and names of another pattern or target.
  write_file(folder / "别处.txt", "not ours");
  fs::create_symlink("别处.txt", folder / ".导入模板.xlsx.converter-tmp-Link01");
  fs::create_directories(folder / ".导入模板.xlsm.converter-tmp-Dir001");
  write_file(folder / ".导入模板.xlsx.converter-tmp-Live01", "being written");
  const int live = ::open((folder / ".导入模板.xlsx.converter-tmp-Live01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // The exclusive lock marks this temporary as belonging to a save still running, so the clean-up
  // must leave it.
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  // These differ from the marked names above: a suffix of five or seven characters, one with - and
  // _, another stem, or no leading dot.
  const std::vector<std::string> others = {".导入模板.xlsx.converter-tmp-abc12", ".导入模板.xlsx.converter-tmp-abc1234",
                                           ".导入模板.xlsx.converter-tmp-ab-de_",
                                           ".其他.xlsx.converter-tmp-Ab12Cd", "导入模板.xlsx.converter-tmp-Ab12Cd"};
  for (const auto& name : others) write_file(folder / name, "not ours");
  const auto before = folder_state(folder);

  // Killed while it writes the xlsm, the xlsx written in full: both temporaries stay behind.
  const int status = other_program::wait(
      other_program::start(fmt::format("{}@{}", folder.string(), xlsx_size + (xlsm_size - xlsx_size) / 2)));
  // The child's limit is xlsx_size plus half the gap to xlsm_size, enough for the whole xlsx but
  // not the xlsm, so it dies of SIGXFSZ partway through the second file.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  std::vector<std::string> stale;
  for (const auto& [name, content] : folder_state(folder)) {
    if (!before.contains(name)) stale.push_back(name);
  }
  // Exactly two new names, the temporaries of the two files.
  EXPECT_EQ(stale.size(), 2u);

  // The new save runs while the live temporary is still locked; the lock is released only
  // afterwards.
  const auto events = save_through_dispatcher(folder / "导入模板.xlsx");
  ::close(live);
  ASSERT_EQ(events.back().name, "change_finish") << events.back().text();
  // symlink_status also counts a dangling link as present, so a stale name left as a link would
  // still fail here.
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << name;
  auto after = folder_state(folder);
  // Every name that existed before, the user's files and the other marked names, keeps its
  // content.
  for (const auto& [name, content] : before) EXPECT_EQ(after[name], content) << name;
  EXPECT_EQ(fs::status(folder / ".导入模板.xlsx.ReadO1").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read);
  EXPECT_TRUE(fs::is_symlink(folder / ".导入模板.xlsx.converter-tmp-Link01"));
  EXPECT_TRUE(read_file(folder / "导入模板.xlsx").starts_with("PK"));
  EXPECT_TRUE(read_file(folder / "导入模板.xlsm").starts_with("PK"));
}

TEST_F(ExportTest, TwoNamesOfOneFileAreRefusedBeforeAnythingIsWritten) {
  store_balance(balance_table());
  store(utils::chronological_store(), "/j", chronological_table(kChronologicalLines));
  // Expected whenever the two names lead to one file through a link, whichever way the link
  // points.
  const std::string refused =
      "保存 xlsm 失败：导入模板.xlsm 与 导入模板.xlsx 是同一个文件（其中一个是链接），请删除链接或换一个文件名后重试";
  struct Case {
    std::string name;
    std::function<void(const fs::path& folder)> lay_out;
    bool one_file;
  };
  const std::vector<Case> cases = {
      {"the xlsm a link to the xlsx",
       [](const fs::path& f) {
         write_file(f / "导入模板.xlsx", "earlier");
         fs::create_symlink("导入模板.xlsx", f / "导入模板.xlsm");
       },
       true},
      {"the xlsx a link to the xlsm",
       [](const fs::path& f) {
         write_file(f / "导入模板.xlsm", "earlier");
         fs::create_symlink("导入模板.xlsm", f / "导入模板.xlsx");
       },
       true},
      {"a link to a file not yet there, by another road to the folder",
       [](const fs::path& f) { fs::create_symlink(fs::path("..") / f.filename() / "导入模板.xlsx", f / "导入模板.xlsm"); },
       true},
      // Two names of one file, each replaced on its own.
      {"two hard links",
       [](const fs::path& f) {
         write_file(f / "导入模板.xlsx", "earlier");
         fs::create_hard_link(f / "导入模板.xlsx", f / "导入模板.xlsm");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = folder_ / c.name;
    fs::create_directories(folder);
    c.lay_out(folder);
    const auto before = folder_state(folder);
    const auto events = save_through_dispatcher(folder / "导入模板.xlsx");
    ASSERT_FALSE(events.empty());
    if (c.one_file) {
      EXPECT_EQ(events.back().name, "write_error");
      EXPECT_EQ(events.back().text(), refused);
      for (const auto& e : events) EXPECT_NE(e.name, "change_finish");
      EXPECT_EQ(folder_state(folder), before);
      // The link is still there after the refusal.
      EXPECT_TRUE(fs::is_symlink(folder / "导入模板.xlsx") || fs::is_symlink(folder / "导入模板.xlsm"));
    } else {
      EXPECT_EQ(events.back().name, "change_finish") << events.back().text();
      EXPECT_TRUE(read_file(folder / "导入模板.xlsx").starts_with("PK"));
      // With hard links each name is replaced by its own file, so the xlsx and xlsm end up with
      // different contents.
      EXPECT_NE(read_file(folder / "导入模板.xlsx"), read_file(folder / "导入模板.xlsm"));
    }
  }
}

// The events of an export in another program, a line each as they come, for the test to follow.
class LoggedSink : public RecordingSink {
 public:
  explicit LoggedSink(fs::path file) : file_(std::move(file)) {}
  bool emit(std::string_view event, std::string json) override {
    // The file is opened and closed for each event, so each line is on disk before the next event
    // and a watcher in another process sees them as they come.
    std::ofstream(file_, std::ios::app) << event << ' ' << json << '\n';
    return RecordingSink::emit(event, std::move(json));
  }

 private:
  fs::path file_;
};

// At most 24000 waits of 5 ms, 120 seconds, before giving up.
bool wait_for_file(const fs::path& file) {
  for (int i = 0; i < 24000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return fs::exists(file);
}

TEST_F(ExportTest, TwoProgramsSavingTheSamePairTakeTurns) {
  const std::string stem = "导入模板";
  // A non-null role makes this run one of the two children started below; the text before '@'
  // names the child and the rest is the parent's folder.
  if (const char* role = other_program::role()) {
    // "<name>@<folder>": a journal of its own, saved once to "<folder>/<name>" for reference,
    // then, when told, to "<folder>/shared", its events logged in "<folder>/events-<name>".
    const std::string text = role;
    const std::string name = text.substr(0, text.find('@'));
    const fs::path folder = text.substr(text.find('@') + 1);
    // Large enough that writing the pair takes a while.
    std::vector<std::vector<json>> rows;
    // 60000 lines make 30000 vouchers of two lines each (i / 2 + 1), with amounts cycling through
    // 0 to 499.
    for (int i = 0; i < 60000; ++i) {
      rows.push_back({"2024-01-05", "2024", "1", "记", std::to_string(i / 2 + 1), name + "的摘要", "1001", i % 500, 0});
    }
    store_balance(balance_table());
    store(utils::chronological_store(), "/j", chronological_table(rows));
    fs::create_directories(folder / name);
    // The reference save gives the pair this child alone produces, to compare against the shared
    // folder later.
    ASSERT_EQ(save_through_dispatcher(folder / name / (stem + ".xlsx")).back().name, "change_finish");
    // The ready file tells the parent the reference save is done; the child then waits for its go
    // file before the shared save.
    write_file(folder / ("ready-" + name), "");
    ASSERT_TRUE(wait_for_file(folder / ("go-" + name)));
    auto window = std::make_shared<LoggedSink>(folder / ("events-" + name));
    // The LoggedSink goes in as the window, so the parent can follow this save's events through
    // the log file.
    SentCall call = send("save_excel_file", {{"selectType", kTwoColumns}, {"filePath", (folder / "shared" / (stem + ".xlsx")).string()}},
                         window);
    EXPECT_EQ(call.answer->get().text, "null");
    return;
  }
  const fs::path shared = folder_ / "shared";
  fs::create_directories(shared);
  const pid_t first = other_program::start("a@" + folder_.string());
  const pid_t second = other_program::start("b@" + folder_.string());
  ASSERT_TRUE(wait_for_file(folder_ / "ready-a") && wait_for_file(folder_ / "ready-b"));
  const auto log_of = [&](std::string_view name) { return read_file(folder_ / ("events-" + std::string(name))); };
  const auto last_event = [&](std::string_view name) {
    std::istringstream log(log_of(name));
    std::string line, last;
    while (std::getline(log, line)) last = line;
    // The event name is the log line up to its first space.
    return last.substr(0, last.find(' '));
  };

  // The first program is held while it writes (its temporary is there), then the second starts.
  write_file(folder_ / "go-a", "");
  bool held = false;
  // Spins for up to two minutes until the first child's temporary appears, then freezes it with
  // SIGSTOP in the middle of its write.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       !held && std::chrono::steady_clock::now() < until;) {
    if (!names_starting(shared, "." + stem + ".xlsx.").empty()) {
      ::kill(first, SIGSTOP);
      held = true;
    }
  }
  ASSERT_TRUE(held) << "the first save wrote no temporary file";
  // A temporary still present after the stop shows the first save was caught before it finished.
  ASSERT_FALSE(names_starting(shared, "." + stem + ".").empty()) << "the first save ended before it could be held";
  write_file(folder_ / "go-b", "");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // While the first child is frozen, the second must not get as far as 文件创建完成, since it waits for
  // its turn.
  const bool second_saved_meanwhile = log_of("b").find("文件创建完成") != std::string::npos;
  ::kill(first, SIGCONT);
  EXPECT_TRUE(other_program::exited_well(other_program::wait(first)));
  EXPECT_TRUE(other_program::exited_well(other_program::wait(second)));

  // The second saves only once the first is in place, so the pair is the second's whole.
  EXPECT_FALSE(second_saved_meanwhile);
  EXPECT_EQ(last_event("a"), "change_finish");
  EXPECT_EQ(last_event("b"), "change_finish");
  for (std::string ext : {".xlsx", ".xlsm"}) {
    // Both shared files match the second child's reference save, so its pair was written last and
    // whole.
    EXPECT_TRUE(read_file(shared / (stem + ext)) == read_file(folder_ / "b" / (stem + ext))) << ext;
  }
  // No temporary of either save is left in the shared folder.
  EXPECT_TRUE(names_starting(shared, ".").empty());
}

TEST_F(ExportTest, SavedFilesTakeTheUmaskKeepTheirModeAndFollowLinks) {
  store_balance(balance_table());
  store(utils::chronological_store(), "/j", chronological_table(kChronologicalLines));
  // With umask 027 a new file made with 0666 gets 0640, owner read and write and group read.
  const mode_t previous = ::umask(027);
  const fs::path chosen = folder_ / "报表.xlsx";
  auto events = save_through_dispatcher(chosen);
  ASSERT_EQ(events.back().name, "change_finish") << events.back().text();
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  using fs::perms;
  const perms created = perms::owner_read | perms::owner_write | perms::group_read;
  EXPECT_EQ(mode(folder_ / "报表.xlsx"), created);
  EXPECT_EQ(mode(folder_ / "报表.xlsm"), created);

  // A replaced file keeps its mode; a link is written through and stays a link.
  fs::permissions(folder_ / "报表.xlsx", perms::owner_read | perms::owner_write | perms::others_read);
  fs::create_directories(folder_ / "真实");
  fs::remove(folder_ / "报表.xlsm");
  // A relative link into 真实, whose target file does not yet exist.
  fs::create_symlink("真实/报表.xlsm", folder_ / "报表.xlsm");
  events = save_through_dispatcher(chosen);
  ::umask(previous);
  ASSERT_EQ(events.back().name, "change_finish") << events.back().text();
  // The replaced xlsx keeps the 0604 mode set on it instead of taking the umask.
  EXPECT_EQ(mode(folder_ / "报表.xlsx"), perms::owner_read | perms::owner_write | perms::others_read);
  EXPECT_TRUE(fs::is_symlink(folder_ / "报表.xlsm"));
  EXPECT_EQ(fs::read_symlink(folder_ / "报表.xlsm"), "真实/报表.xlsm");
  EXPECT_TRUE(read_file(folder_ / "真实" / "报表.xlsm").starts_with("PK"));
  // The file created behind the link is new, so it takes the umask's 0640.
  EXPECT_EQ(mode(folder_ / "真实" / "报表.xlsm"), created);
}

TEST_F(ExportTest, MarkedCellsEndWithTheWarningText) {
  // A journal whose 记账时间 is missing in one row: the cell is marked and the row listed.
  frame::Frame chronological = chronological_table(kChronologicalLines);
  // Row 0 is marked invalid, so the rebuilt 记账时间 column holds a null in that row.
  std::vector<uint8_t> valid(chronological.height(), 1);
  valid[0] = 0;
  const frame::Column& dates = *chronological.find("记账时间");
  std::vector<std::string> texts;
  for (size_t i = 0; i < dates.size(); ++i) texts.emplace_back(dates.texts().at(i));
  frame::TextColumnBuilder builder("记账时间");
  for (size_t i = 0; i < texts.size(); ++i) {
    if (valid[i]) builder.push(texts[i]);
    else builder.push_null();
  }
  // set_column replaces the existing column of the same name.
  ASSERT_TRUE(chronological.set_column(std::move(builder).finish()));
  store_balance(balance_table());
  store(utils::chronological_store(), "/j", std::move(chronological));
  auto window = run_export();
  ASSERT_EQ(window->events().back().name, "warring_finish");
  // The run ends with warring_finish rather than change_finish, its text listing the marked row,
  // and both files are still written.
  EXPECT_EQ(window->events().back().text(),
            "生成前端数据完成，但数据有错误：凭证表-1的第5行。，请检查标记“数据错误”的单元格，确保源数据无问题后，将错误反馈给作者");
  EXPECT_TRUE(written("xlsx") && written("xlsm"));
}

TEST_F(ExportTest, EverySheetOfALargeExportDeclaresAllItsRows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the full-size run belongs to the release build; the row writer's small cases cover the same code here";
#endif
  // 500,001 journal lines: a full 凭证表-1 and one line in 凭证表-2.
  constexpr size_t kLines = app::kRowsPerSheet + 1;
  utils::Grid grid;
  // kLines is kRowsPerSheet + 1, one line more than a sheet holds; the reserve covers the header
  // and every row of nine cells.
  grid.reserve((kLines + 1) * kChronologicalHeaders.size(), kLines * 40);
  for (const auto& header : kChronologicalHeaders) grid.push_string(header);
  grid.end_row();
  for (size_t i = 0; i < kLines; ++i) {
    for (std::string_view text : {"2024-01-05", "2024", "1", "记"}) grid.push_string(text);
    grid.push_string(std::to_string(i / 2 + 1));
    grid.push_string("摘要");
    // Codes run from 100000 upward, so the last line, i = 500000, carries 600000 and lands alone
    // in 凭证表-2.
    grid.push_string(std::to_string(100000 + i));
    grid.push_int(static_cast<int64_t>(i % 1000));
    grid.push_int(0);
    grid.end_row();
  }
  auto chronological = utils::clean_chronological_table(std::move(grid),
                                                        cleaning_fixtures::descriptors(kChronologicalHeaders),
                                                        cleaning_fixtures::skip_header());
  ASSERT_TRUE(chronological) << chronological.error();
  store_balance(balance_table());
  store(utils::chronological_store(), "/j", std::move(*chronological));
  const auto events = save_through_dispatcher(folder_ / "报表.xlsx");
  ASSERT_EQ(events.back().name, "change_finish") << events.back().text();

  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  // A read-only openpyxl reads no row and no column beyond a sheet's <dimension> (its max_row
  // and max_column). Every sheet but the full one is read row by row and its XML scanned for
  // the rows and columns it holds; the full one (half a gigabyte of XML, over a minute to read)
  // by its extent, which its rows fix: four template rows and 500,000 data rows.
  const json found = python_json(R"py(
import json, re, zipfile, openpyxl
code_column = {"科目余额表": 2, "凭证表": 9, "核算项目余额表": 1, "核算项目明细表": 9}
def column_number(letters):
    n = 0
    for c in letters:
        n = n * 26 + ord(c) - 64
    return n
out = {}
for path in )py" + json({(folder_ / "报表.xlsx").string(), (folder_ / "报表.xlsm").string()}).dump() + R"py(:
    wb = openpyxl.load_workbook(path, read_only=True)
    archive = zipfile.ZipFile(path)
    for ws in wb.worksheets:
        entry = {"max_row": ws.max_row, "max_column": ws.max_column}
        if ws.title != "凭证表-1":
            xml = archive.read(ws._worksheet_path)
            entry["last_row"] = max((int(r) for r in re.findall(rb'<row r="(\d+)"', xml)), default=0)
            entry["last_column"] = max((column_number(c.decode()) for c in re.findall(rb'<c r="([A-Z]+)[0-9]', xml)), default=0)
            column = code_column.get(ws.title.rsplit("-", 1)[0])
            rows, data, last = 0, 0, None
            for number, row in enumerate(ws.iter_rows(values_only=True), 1):
                rows = number
                if column and number >= 5 and len(row) >= column and row[column - 1] not in (None, ""):
                    data += 1
                    last = row[column - 1]
            entry.update({"rows": rows, "data": data, "last": last})
        out[path[-4:] + " " + ws.title] = entry
    wb.close()
print(json.dumps(out, ensure_ascii=False))
)py").value_or(json());
  // Seven sheets in each of the two files: the six of the template plus the 凭证表-2 clone.
  ASSERT_EQ(found.size(), 14u) << found;
  for (const auto& [sheet, entry] : found.items()) {
    // Entries without "rows" are the full 凭证表-1, and a last_row of 0 is the empty hidden sheet.
    if (!entry.contains("rows") || entry["last_row"] == 0) continue;  // the full sheet; the empty hidden one
    SCOPED_TRACE(sheet);
    // Every sheet read row by row must declare in its dimension exactly the last row and column
    // its XML holds.
    EXPECT_EQ(entry["max_row"], entry["last_row"]);
    EXPECT_EQ(entry["max_column"], entry["last_column"]);
    EXPECT_EQ(entry["rows"], entry["last_row"]);
  }
  for (std::string ext : {"xlsx", "xlsm"}) {
    SCOPED_TRACE(ext);
    // The full sheet holds the columns its clone holds, both copies of one template sheet.
    EXPECT_EQ(found[ext + " 凭证表-1"]["max_column"], found[ext + " 凭证表-2"]["last_column"]);
    EXPECT_EQ(found[ext + " 科目余额表-1"]["data"], 2);
    // Four template rows above 500,000 data rows give a max_row of 500004.
    EXPECT_EQ(found[ext + " 凭证表-1"]["max_row"], 4 + app::kRowsPerSheet);
    EXPECT_EQ(found[ext + " 凭证表-2"]["data"], 1);
    EXPECT_EQ(found[ext + " 凭证表-2"]["last"], "600000");
    EXPECT_EQ(found[ext + " 核算项目余额表-1"]["data"], 0);
    EXPECT_EQ(found[ext + " 核算项目明细表-1"]["data"], 0);
  }
}

TEST(FrameSheetsLarge, MoreThanOneSheetOfRowsGoesIntoARegisteredClone) {
  auto package = xlsx_surgery::read_package(
      {reinterpret_cast<const char*>(templates::template_bytes(utils::BalanceLayout::Signed).data()),
       templates::template_bytes(utils::BalanceLayout::Signed).size()});
  ASSERT_TRUE(package);
  // One row past a sheet's capacity forces a second sheet.
  const size_t rows = app::kRowsPerSheet + 1;
  std::vector<std::string> codes(rows);
  for (size_t i = 0; i < rows; ++i) codes[i] = std::to_string(100000 + i);
  auto table = frame::Frame::from_columns({frame::Column::text("科目编号", codes)});
  // Only the code column is written, into column 2 of the sheet.
  const templates::ColumnTarget map[] = {{"科目编号", 2}};
  auto report = app::write_frame_sheets(*package, "科目余额表-1", *table, map);
  ASSERT_TRUE(report) << report.error();
  // An empty report means no row was marked.
  EXPECT_TRUE(report->empty());
  auto clone = xlsx_surgery::sheet_part_path(*package, "科目余额表-2");
  ASSERT_TRUE(clone) << clone.error();
  EXPECT_EQ(*clone, "xl/worksheets/sheet7.xml");
  auto workbook = xlsx_surgery::entry_text(*package, "xl/workbook.xml");
  // The clone sits right after its template sheet.
  EXPECT_LT(workbook->find("name=\"科目余额表-1\""), workbook->find("name=\"科目余额表-2\""));
  EXPECT_LT(workbook->find("name=\"科目余额表-2\""), workbook->find("name=\"凭证表-1\""));
  // Each sheet-local autofilter name still points at its own sheet.
  auto local_id_of = [&](std::string_view sheet) {
    const size_t range = workbook->find(fmt::format("'{}'!", sheet));
    const size_t element = workbook->rfind("<definedName", range);
    const size_t id = workbook->find("localSheetId=\"", element) + 14;
    return workbook->substr(id, workbook->find('"', id) - id);
  };
  // The ids are zero-based sheet positions: 科目余额表-1 third after vrlimporttempsheet and 编制指南, the
  // clone inserted at 3, and 凭证表-1 moved up to 4.
  EXPECT_EQ(local_id_of("科目余额表-1"), "2");
  EXPECT_EQ(local_id_of("科目余额表-2"), "3");
  EXPECT_EQ(local_id_of("凭证表-1"), "4");
  auto sheet = xlsx_surgery::entry_text(*package, *clone);
  // 600000 is the last code, 100000 plus 500000, and must sit in the clone.
  EXPECT_NE(sheet->find(">600000<"), std::string::npos);
  // Only the template sheet keeps its code name.
  EXPECT_EQ(sheet->find("codeName="), std::string::npos);
  EXPECT_NE(xlsx_surgery::entry_text(*package, "xl/worksheets/sheet3.xml")->find("<sheetPr codeName=\"Sheet3\""),
            std::string::npos);
  // 599999 is the last code of the first sheet, so it must not appear in the clone.
  EXPECT_EQ(sheet->find(">599999<"), std::string::npos);
}
