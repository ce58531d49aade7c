// An optional column added to each sheet type's table, end to end through the commands the page
// calls: files that map it and files that do not clean, stack and export together; the column is
// written where a file gave it (an amount as a number), and where no file gave it its template
// column stays as the template has it.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>


#include "cleaning_fixtures.h"
#include "commands/call_doubles.h"
#include "export_reading.h"
#include "source_workbook.h"
#include "test_files.h"
#include "utils/core/sheet_columns.h"
#include "utils/core/stores.h"

namespace fs = std::filesystem;
using nlohmann::json;
using utils::ColumnRole;
using utils::ColumnRow;
using utils::SheetType;
using utils::ValueKind;

namespace {

constexpr std::string_view kLayout = "余额分借贷两列";
constexpr auto O = ColumnRole::Optional;

// The added column of each type, to a template column no other column fills.
struct Added {
  SheetType type;
  ColumnRow row;
};
const Added kAdded[] = {
    {SheetType::Balance, {"期初数量", ValueKind::Amount, {{{O, 16}, {O, 16}, {O, 12}}}}},
    {SheetType::Chronological, {"附件张数", ValueKind::Amount, {{{O, 21}, {O, 21}, {O, 21}}}}},
    {SheetType::Auxiliary, {"期初数量", ValueKind::Amount, {{{O, 16}, {O, 18}, {O, 12}}}}},
    {SheetType::Subsidiary, {"票据号", ValueKind::Text, {{{O, 25}, {O, 25}, {O, 25}}}}},
};

// The type's rows with `added` before the first column the cleaning makes or the export joins.
std::vector<ColumnRow> with_row(SheetType type, const ColumnRow& added) {
  std::vector<ColumnRow> rows;
  bool placed = false;
  for (const ColumnRow& row : utils::sheet_columns(type).rows) {
    const ColumnRole role = row.in({}).role;
    if (!placed && (role == ColumnRole::Made || role == ColumnRole::Joined)) {
      rows.push_back(added);
      placed = true;
    }
    rows.push_back(row);
  }
  if (!placed) rows.push_back(added);
  return rows;
}

struct SourceFile {
  std::string name;
  std::string type;
  std::string cleaning;
  std::vector<std::string> headers;
  std::vector<std::vector<json>> rows;
};

void write_workbook(const fs::path& path, const SourceFile& file) {
  source_workbook::write(path, file.headers, file.rows);
}

// Each file with the added column (`with_added`) or without it.
std::vector<SourceFile> source_files(bool with_added) {
  auto extra = [&](std::vector<std::string> headers, std::string header) {
    if (with_added) headers.push_back(std::move(header));
    return headers;
  };
  auto line = [&](std::vector<json> cells, json value) {
    if (with_added) cells.push_back(std::move(value));
    return cells;
  };
  const std::vector<std::string> chronological = {"记账时间", "会计年",   "会计月",     "凭证种类",  "凭证编号",
                                                  "业务说明", "科目编号", "借方发生额", "贷方发生额"};
  const std::vector<std::string> auxiliary = {"科目编号",   "科目名称",   "核算项目编号", "核算项目名称", "期初借方",
                                              "期初贷方",   "借方发生额", "贷方发生额",   "期末借方",     "期末贷方"};
  const std::vector<std::string> subsidiary = {"记账时间", "会计年",   "会计月",     "凭证种类",    "凭证编号",    "业务说明",
                                               "科目编号", "核算项目ID", "核算项目名称", "借方发生额", "贷方发生额"};
  return {
      {"余额表.xlsx", "科目余额表", "cleaning_balance",
       extra({"科目编号", "科目名称", "借贷方向", "期初余额借方数", "期初余额贷方数", "借方发生额", "贷方发生额",
              "期末余额借方数", "期末余额贷方数"},
             "期初数量"),
       {line({"1002", "银行存款", "借", 1000, 0, 500, 0, 1500, 0}, 7),
        line({"1001", "库存现金", "借", 100, 0, 0, 30, 70, 0}, 5)}},
      // Voucher 2 in the first file, which may map the column, voucher 1 in the second, which never does.
      {"序时账1.xlsx", "序时账", "cleaning_chronological", extra(chronological, "附件张数"),
       {line({"2024-01-05", "2024", "1", "记", "2", "收到货款", "1002", 500, 0}, 3),
        line({"2024-01-05", "2024", "1", "记", "2", "收到货款", "1122", 0, 500}, 3)}},
      {"序时账2.xlsx", "序时账", "cleaning_chronological", chronological,
       {{"2024-01-03", "2024", "1", "记", "1", "报销差旅费", "6602", 30, 0},
        {"2024-01-03", "2024", "1", "记", "1", "报销差旅费", "1001", 0, 30}}},
      {"辅助余额1.xlsx", "辅助科目余额表", "cleaning_auxiliary", extra(auxiliary, "期初数量"),
       {line({"1122", "应收账款", "C001", "甲公司", 800, 0, 0, 500, 300, 0}, 2)}},
      {"辅助余额2.xlsx", "辅助科目余额表", "cleaning_auxiliary", auxiliary,
       {{"1123", "预付账款", "C002", "乙公司", 50, 0, 0, 0, 50, 0}}},
      {"辅助明细1.xlsx", "辅助明细账", "cleaning_subsidiary", extra(subsidiary, "票据号"),
       {line({"2024-01-05", "2024", "1", "记", "2", "收到货款", "1122", "C001", "甲公司", 0, 500}, "票据A")}},
      {"辅助明细2.xlsx", "辅助明细账", "cleaning_subsidiary", subsidiary,
       {{"2024-01-03", "2024", "1", "记", "1", "报销差旅费", "6602", "C009", "丙", 30, 0}}},
  };
}

const json kClearing = {{"year", 2024}, {"account_num", "01"}, {"account_name", "客户"}, {"before_num", 1},
                        {"after_num", 0}, {"column_name", ""}, {"keywords", ""}};

class OptionalColumnTest : public ::testing::Test {
 public:
  void SetUp() override {
    utils::clear_read_stores();
    for (const Added& added : kAdded) {
      tables_.emplace_back(std::make_unique<utils::ScopedColumnTable>(added.type, with_row(added.type, added.row)));
    }
  }
  void TearDown() override {
    utils::clear_read_stores();
    while (!tables_.empty()) tables_.pop_back();  // the last one put in place ends first
  }

  // Reads and cleans every file as the page does, then exports; the last event of the export.
  RecordedEvent clean_and_export(const std::vector<SourceFile>& files) {
    for (const auto& file : files) {
      SCOPED_TRACE(file.name);
      const fs::path path = folder_.path() / file.name;
      write_workbook(path, file);
      SentCall read = send("read_excel_file", {{"path", path.string()}, {"sheet", "数据"}, {"sheetType", file.type}});
      EXPECT_EQ(read.answer->get().text, "null");
      EXPECT_TRUE(read.window->wait_for(1));
      const json payload = json::parse(read.window->events().at(0).json);
      const json arguments = {{"sheet", payload["sheet"]},
                              {"columns", cleaning_fixtures::descriptors(file.headers)},
                              {"clearing", kClearing},
                              {"selectType", kLayout},
                              {"filePath", path.string()}};
      SentCall clean = send(file.cleaning, arguments);
      EXPECT_EQ(clean.answer->get().text, "null");
      EXPECT_TRUE(clean.window->wait_for(1));
      EXPECT_TRUE(clean.window->events().back().name.starts_with("cleaned_")) << clean.window->events().back().text();
    }
    SentCall save = send("save_excel_file", {{"selectType", kLayout}, {"filePath", (folder_.path() / "导入.xlsx").string()}});
    EXPECT_EQ(save.answer->get().text, "null");
    return save.window->events().back();
  }

  // The added column's cells in the written rows of each sheet, by the sheet's name.
  json added_cells(std::string_view ext) {
    json out = read_output(folder_.path() / (std::string("导入.") + std::string(ext)), 25);
    json cells;
    for (const Added& added : kAdded) {
      const std::string sheet(utils::sheet_columns(added.type).target_sheet);
      const uint32_t column = added.row.in({}).target;
      cells[sheet] = json::array();
      for (const auto& row : out["rows"][sheet]) cells[sheet].push_back(row.at(column - 1));
    }
    return cells;
  }

  TempFolder folder_;
  std::vector<std::unique_ptr<utils::ScopedColumnTable>> tables_;
};

}  // namespace

TEST_F(OptionalColumnTest, FilesWithAndWithoutItExportTogether) {
  const RecordedEvent last = clean_and_export(source_files(true));
  ASSERT_EQ(last.name, "change_finish") << last.text();
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  // Rows in the export's order: balance by code, journal and detail by voucher (voucher 1 is from
  // the file without the column), the auxiliary balance by file.
  const json expected = {{"科目余额表-1", {5, 7}},
                         {"凭证表-1", {0, 0, 3, 3}},
                         {"核算项目余额表-1", {2, 0}},
                         {"核算项目明细表-1", {"", "票据A"}}};
  for (std::string ext : {"xlsx", "xlsm"}) EXPECT_EQ(added_cells(ext), expected) << ext;
}

TEST_F(OptionalColumnTest, WhereNoFileGivesItTheTemplateColumnStays) {
  const RecordedEvent last = clean_and_export(source_files(false));
  ASSERT_EQ(last.name, "change_finish") << last.text();
  if (!have_openpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  const json expected = {{"科目余额表-1", {nullptr, nullptr}},
                         {"凭证表-1", {nullptr, nullptr, nullptr, nullptr}},
                         {"核算项目余额表-1", {nullptr, nullptr}},
                         {"核算项目明细表-1", {nullptr, nullptr}}};
  EXPECT_EQ(added_cells("xlsx"), expected);
}
