// The whole road through the command dispatcher alone: scan a folder of workbooks of all four
// kinds, read each sheet, clean each with the page's descriptors, export, and read both outputs
// back with an independent reader.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>


#include "call_doubles.h"
#include "cleaning_fixtures.h"
#include "source_workbook.h"
#include "test_files.h"
#include "utils/core/stores.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The layout that keeps debit and credit in separate columns; it is used both for cleaning and for
// export.
constexpr std::string_view kLayout = "余额分借贷两列";

// A workbook to write: its file name, the type the scan should give it, its cleaning command, the
// event that signals success, its header and its rows.
struct SourceFile {
  std::string name;
  std::string type;
  std::string cleaning;
  std::string cleaned_event;
  std::vector<std::string> headers;
  std::vector<std::vector<json>> rows;
};

// The test expects every written workbook to have one sheet named 数据.
void write_workbook(const fs::path& path, const SourceFile& file) {
  source_workbook::write(path, file.headers, file.rows);
}

// The balance rows add up: for 1001, an opening 100 plus debit 0 minus credit 30 gives a closing
// 70. Each voucher balances, 30 against 30 and 500 against 500, and voucher 2 is listed before
// voucher 1.
std::vector<SourceFile> source_files() {
  const std::vector<json> voucher1a = {"2024-01-03", "2024", "1", "记", "1", "报销差旅费", "6602", 30, 0};
  const std::vector<json> voucher1b = {"2024-01-03", "2024", "1", "记", "1", "报销差旅费", "1001", 0, 30};
  const std::vector<json> voucher2a = {"2024-01-05", "2024", "1", "记", "2", "收到货款", "1002", 500, 0};
  const std::vector<json> voucher2b = {"2024-01-05", "2024", "1", "记", "2", "收到货款", "1122", 0, 500};
  return {
      {"余额表.xlsx", "科目余额表", "cleaning_balance", "cleaned_balance",
       {"科目编号", "科目名称", "借贷方向", "期初余额借方数", "期初余额贷方数", "借方发生额", "贷方发生额",
        "期末余额借方数", "期末余额贷方数"},
       {{"1001", "库存现金", "借", 100, 0, 0, 30, 70, 0},
        {"1002", "银行存款", "借", 1000, 0, 500, 0, 1500, 0},
        {"1122", "应收账款", "借", 800, 0, 0, 500, 300, 0},
        {"6602", "管理费用", "借", 0, 0, 30, 0, 30, 0}}},
      {"序时账.xlsx", "序时账", "cleaning_chronological", "cleaned_chronological",
       {"记账时间", "会计年", "会计月", "凭证种类", "凭证编号", "业务说明", "科目编号", "借方发生额", "贷方发生额"},
       {voucher2a, voucher2b, voucher1a, voucher1b}},
      {"辅助余额.xlsx", "辅助科目余额表", "cleaning_auxiliary", "cleaned_auxiliary",
       {"科目编号", "科目名称", "核算项目编号", "核算项目名称", "期初借方", "期初贷方", "借方发生额", "贷方发生额",
        "期末借方", "期末贷方"},
       {{"1122", "应收账款", "C001", "甲公司", 800, 0, 0, 500, 300, 0}}},
      {"辅助明细.xlsx", "辅助明细账", "cleaning_subsidiary", "cleaned_subsidiary",
       {"记账时间", "会计年", "会计月", "凭证种类", "凭证编号", "业务说明", "科目编号", "核算项目ID", "核算项目名称",
        "借方发生额", "贷方发生额"},
       {{"2024-01-05", "2024", "1", "记", "2", "收到货款", "1122", "C001", "甲公司", 0, 500}}},
  };
}

// The page's descriptors carry two keys the backend does not read.
json descriptors(const std::vector<std::string>& headers) {
  // Adds padding and repeat to every descriptor; cleaning must still succeed with keys it does not
  // read.
  json columns = cleaning_fixtures::descriptors(headers);
  for (auto& column : columns) column.update({{"padding", 0}, {"repeat", false}});
  return columns;
}

// The account type of the auxiliary sheets comes from the form, as the backend appends it.
const json kClearing = {{"year", 2024}, {"account_num", "01"}, {"account_name", "客户"}, {"before_num", 1},
                        {"after_num", 0}, {"column_name", ""}, {"keywords", ""}};

}  // namespace

TEST(EndToEnd, ScanReadCleanAndExportThroughTheDispatcher) {
  // The stores are cleared because this test fills them and checks the export built from them.
  utils::clear_read_stores();
  const TempFolder temp;
  const fs::path& folder = temp.path();
  const auto files = source_files();
  for (const auto& file : files) write_workbook(folder / file.name, file);

  // Scan: every file listed with its first sheet and the type its header suggests.
  SentCall scan = send("get_file_info", {{"folderPath", folder.string()}});
  ASSERT_TRUE(scan.found);
  Answer scanned = scan.answer->get();
  ASSERT_TRUE(scanned.ok) << scanned.text;
  json listing = json::parse(scanned.text);
  // Status 200 means no file name was refused.
  ASSERT_EQ(listing[0], 200) << listing;
  std::map<std::string, json> listed;
  // Entries are keyed by file name, so the test does not depend on the listing's order.
  for (const auto& entry : listing[1]) listed[fs::path(entry["file_path"].get<std::string>()).filename().string()] = entry;
  ASSERT_EQ(listed.size(), files.size()) << listing;

  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const json& entry = listed.at(file.name);
    EXPECT_EQ(entry["sheet_type"], file.type);
    EXPECT_EQ(entry["sheet_name"], "数据");

    SentCall read = send("read_excel_file", {{"path", entry["file_path"]}, {"sheet", "数据"}, {"sheetType", file.type}});
    EXPECT_EQ(read.answer->get().text, "null");
    ASSERT_TRUE(read.window->wait_for(1));
    const RecordedEvent grid = read.window->events()[0];
    ASSERT_NE(grid.name, "read_excel_error") << grid.text();
    const json payload = json::parse(grid.json);
    // rowCount counts the header row as well, so the four balance rows give 5.
    EXPECT_EQ(payload["rowCount"], file.rows.size() + 1);

    // The page names the held sheet and sends its descriptors.
    json arguments = {{"sheet", payload["sheet"]}, {"columns", descriptors(file.headers)}, {"clearing", kClearing},
                      {"selectType", kLayout}, {"filePath", entry["file_path"]}};
    // Cleaning names the held sheet by its id instead of sending the grid again.
    SentCall clean = send(file.cleaning, arguments);
    EXPECT_EQ(clean.answer->get().text, "null");
    ASSERT_TRUE(clean.window->wait_for(1));
    // Only the last event is checked: it must be the success event, and earlier events may precede
    // it.
    EXPECT_EQ(clean.window->events().back().name, file.cleaned_event) << clean.window->events().back().text();
  }

  const fs::path output = folder / "导入.xlsx";
  // The export is built from the stores filled by the four cleanings; the check below reads both
  // the .xlsx and the .xlsm that sit beside the given path.
  SentCall save = send("save_excel_file", {{"selectType", kLayout}, {"filePath", output.string()}});
  Answer saved = save.answer->get();
  EXPECT_EQ(saved.text, "null");
  ASSERT_FALSE(save.window->events().empty());
  // change_finish must be the last event.
  EXPECT_EQ(save.window->events().back().name, "change_finish") << save.window->events().back().text();

  // This skip comes after the export, so the export's own checks count even when openpyxl is
  // absent.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0) GTEST_SKIP() << "openpyxl missing";
  const fs::path script = folder / "check.py";
  std::ofstream(script) << R"(
import json, sys, openpyxl
codes = {"科目余额表-1": 2, "凭证表-1": 9, "核算项目余额表-1": 1, "核算项目明细表-1": 9}
out = {}
for path in sys.argv[1:]:
    wb = openpyxl.load_workbook(path, keep_vba=path.endswith(".xlsm"))
    counts = {}
    for title, column in codes.items():
        ws = wb[title]
        n = 0
        while ws.cell(5 + n, column).value not in (None, ""):
            n += 1
        counts[title] = n
    out[path[-4:]] = counts
print(json.dumps(out, ensure_ascii=False))
)";
  // For each output sheet, the script counts rows from row 5 down a fixed column until it reaches
  // an empty cell. It keys each file's result by the last four characters of its path, "xlsx" or
  // "xlsm".
  const std::string command = "/usr/bin/python3 " + script.string() + " " + (folder / "导入.xlsx").string() + " " +
                              (folder / "导入.xlsm").string() + " > " + (folder / "out.json").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  json counts = json::parse(std::ifstream(folder / "out.json"));
  // Four balance rows, four voucher lines, one auxiliary balance row and one auxiliary detail row,
  // matching the source files.
  const json expected = {{"科目余额表-1", 4}, {"凭证表-1", 4}, {"核算项目余额表-1", 1}, {"核算项目明细表-1", 1}};
  EXPECT_EQ(counts["xlsx"], expected);
  EXPECT_EQ(counts["xlsm"], expected);
  // The stores are cleared again so that later tests start empty.
  utils::clear_read_stores();
}
