/*
 * These tests cover read_excel_worker, which reads one sheet of one workbook and sends exactly one
 * event to a sink: a data event chosen by the sheet type, or read_excel_error with a text. The
 * first tests inject FakeReaders, whose lambdas serve in-memory sheets by path and record each
 * open. That lets them check which reader a path suffix picks, how types map to events and how
 * error texts are built. The later tests write real xlsx files with libxlsxwriter and use the
 * worker's own readers. head_text turns a data event into its raw head JSON, so grids are compared
 * byte for byte as the grid writer wrote them.
 */
#include "utils/intake/read_excel.h"

#include <cmath>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "read_excel_xlsx_fixture.h"
#include "recording_sink.h"
#include "sheet_grid_fixtures.h"
#include "utils/core/worker_guard.h"

namespace {

using fixtures::Date;
using fixtures::FakeSheet;
using fixtures::FakeWorkbook;

// Fake readers over workbooks kept by path; records which reader opened what.
struct FakeReaders {
  // Sheets keyed by exact path; a path not in the map fails to open with the reader text below.
  std::map<std::string, std::vector<FakeSheet>> books;
  // Each open attempt, in order, as "xlsx:path" or "xls:path", including failed opens.
  std::vector<std::string> opened;

  // Both lambdas capture this, so the FakeReaders must outlive the returned readers. Opens through
  // either reader land in the same opened list.
  utils::WorkbookReaders readers() {
    auto open = [this](std::string kind) {
      return [this, kind](const std::string& path) -> utils::OpenedWorkbook {
        opened.push_back(kind + ":" + path);
        auto it = books.find(path);
        // This text becomes the tail of the open error, after the path.
        if (it == books.end()) return std::unexpected("文件不存在");
        return std::make_unique<FakeWorkbook>(it->second);
      };
    };
    // The first entry is the xlsx reader, as ReaderIsChosenByThePathSuffix confirms.
    return {open("xlsx"), open("xls")};
  }
};

struct Read {
  std::vector<RecordedEvent> events;
  std::vector<std::string> opened;
};

// A new sink per call. The opened list is taken from the FakeReaders itself, so reusing one
// FakeReaders across calls would accumulate entries.
Read read_with(FakeReaders& fake, const std::string& path, const std::string& sheet, const std::string& type) {
  RecordingSink sink;
  utils::read_excel_worker(sink, path, sheet, type, fake.readers());
  return {sink.events(), fake.opened};
}

// The rows a data event carries from the sheet's start, as the grid writer wrote them; the
// payload's other fields must describe a sheet of that many rows and no more.
std::string head_text(const RecordedEvent& event) {
  const auto payload = nlohmann::json::parse(event.json);
  // rowCount and tailStart both equal the head length and the tail is empty: small sheets are
  // carried whole in the head.
  const size_t rows = payload.at("head").size();
  EXPECT_EQ(payload.at("rowCount"), rows) << event.json;
  EXPECT_EQ(payload.at("tailStart"), rows) << event.json;
  EXPECT_EQ(payload.at("tail"), nlohmann::json::array()) << event.json;
  EXPECT_GT(payload.at("sheet").get<uint64_t>(), 0u);
  // 7 is the length of "head": with its quotes. The slice runs up to ,"tailStart", which relies on
  // head being followed directly by tailStart in the serialised payload.
  const size_t from = event.json.find("\"head\":") + 7;
  return event.json.substr(from, event.json.find(",\"tailStart\"") - from);
}

// A data event's rows, or the error text.
std::string carried(const RecordedEvent& event) {
  // The error text is re-serialised as a JSON string, so both kinds compare as JSON text against
  // one expectation column.
  return event.name == "read_excel_error" ? nlohmann::json(event.text()).dump() : head_text(event);
}

const fixtures::Rows kSmallSheet = {{std::string("科目编号"), std::string("期末余额")}, {int64_t{1001}, 12.5}};
// kSmallSheet as the grid writer writes it: texts quoted, 1001 as an integer, 12.5 as a float.
constexpr const char* kSmallGrid = R"([["科目编号","期末余额"],[1001,12.5]])";

TEST(ReadExcelWorker, EventFollowsTheSheetType) {
  struct Case {
    std::string type;
    std::string event;
    std::string payload;
  };
  // A type must equal one of the four exactly; a trailing space, another name or an empty type
  // gives the error event.
  const Case cases[] = {
      {"科目余额表", "balance_data", kSmallGrid},
      {"序时账", "voucher_data", kSmallGrid},
      {"辅助科目余额表", "auxiliary_data", kSmallGrid},
      {"辅助明细账", "subsidiary_data", kSmallGrid},
      {"", "read_excel_error", R"("没有可读取的文件")"},
      {"科目余额表 ", "read_excel_error", R"("没有可读取的文件")"},
      {"balance", "read_excel_error", R"("没有可读取的文件")"},
  };
  for (const auto& c : cases) {
    FakeReaders fake;
    fake.books["/in/a.xlsx"] = {{"Sheet1", kSmallSheet}};
    const auto read = read_with(fake, "/in/a.xlsx", "Sheet1", c.type);
    ASSERT_EQ(read.events.size(), 1u) << c.type;
    EXPECT_EQ(read.events[0].name, c.event) << c.type;
    EXPECT_EQ(carried(read.events[0]), c.payload) << c.type;
  }
}

TEST(ReadExcelWorker, ReaderIsChosenByThePathSuffix) {
  struct Case {
    std::string path;
    std::vector<std::string> opened;  // empty: no reader, an empty grid at once
  };
  // The suffix test is exact and case-sensitive: .XLSX, .xlsm and .xls.bak open nothing. They
  // still produce the type's data event, with the empty grid "[]".
  const Case cases[] = {
      {"/in/a.xlsx", {"xlsx:/in/a.xlsx"}},
      {"/in/a.xls", {"xls:/in/a.xls"}},
      {"/in/a.XLSX", {}},
      {"/in/a.Xls", {}},
      {"/in/a.xlsm", {}},
      {"/in/a.xls.bak", {}},
      {"/in/a.csv", {}},
      {"/in/a", {}},
  };
  for (const auto& c : cases) {
    FakeReaders fake;
    fake.books[c.path] = {{"Sheet1", kSmallSheet}};
    const auto read = read_with(fake, c.path, "Sheet1", "序时账");
    EXPECT_EQ(read.opened, c.opened) << c.path;
    ASSERT_EQ(read.events.size(), 1u);
    EXPECT_EQ(read.events[0].name, "voucher_data");
    EXPECT_EQ(head_text(read.events[0]), c.opened.empty() ? "[]" : kSmallGrid) << c.path;
  }
}

// An empty type on a path with no reader gives the same error text as an unknown type on a
// readable file.
TEST(ReadExcelWorker, UnmatchedTypeWithoutAReaderStillSaysNothingReadable) {
  FakeReaders fake;
  const auto read = read_with(fake, "/in/a.txt", "Sheet1", "");
  ASSERT_EQ(read.events.size(), 1u);
  EXPECT_EQ(read.events[0].name, "read_excel_error");
  EXPECT_EQ(read.events[0].text(), "没有可读取的文件");
}

TEST(ReadExcelWorker, ReadErrorsCarryPathOrSheetAndTheReadersText) {
  struct Case {
    std::string path;
    std::string sheet;
    std::string type;
    std::string text;
  };
  // Open failures carry the path and sheet failures carry the sheet name, each followed by the
  // reader's own text. Sheet names match case-sensitively, so "sheet1" is not found.
  const Case cases[] = {
      {"/in/missing.xlsx", "Sheet1", "序时账", "无法打开文件 /in/missing.xlsx：文件不存在"},
      {"/in/a.xlsx", "Nope", "序时账", "无法读取工作表 Nope：没有这个工作表"},
      {"/in/a.xlsx", "sheet1", "序时账", "无法读取工作表 sheet1：没有这个工作表"},
      {"/in/a.xlsx", "坏表", "序时账", "无法读取工作表 坏表：工作表数据已损坏"},
      // the type is looked at only after the read, so its error wins
      {"/in/a.xlsx", "Nope", "", "无法读取工作表 Nope：没有这个工作表"},
      {"/in/missing.xls", "Sheet1", "unknown", "无法打开文件 /in/missing.xls：文件不存在"},
  };
  for (const auto& c : cases) {
    FakeReaders fake;
    // The third FakeSheet field is the error the fake reports when that sheet is read.
    fake.books["/in/a.xlsx"] = {{"Sheet1", kSmallSheet}, {"坏表", {}, "工作表数据已损坏"}};
    const auto read = read_with(fake, c.path, c.sheet, c.type);
    ASSERT_EQ(read.events.size(), 1u) << c.text;
    EXPECT_EQ(read.events[0].name, "read_excel_error");
    EXPECT_EQ(read.events[0].text(), c.text);
  }
}

TEST(ReadExcelWorker, UnconvertibleCellsEndAsTheFixedFailure) {
  // NaN, negative infinity, and out-of-range or infinite date serials each fail the whole read. No
  // partial grid is sent, even though the first two rows are good.
  const fixtures::TestCell bad_cells[] = {std::nan(""), -INFINITY, Date{1e9}, Date{-INFINITY}};
  for (const auto& bad : bad_cells) {
    FakeReaders fake;
    fake.books["/in/a.xlsx"] = {{"Sheet1", {{std::string("金额")}, {1.0}, {bad}}}};
    const auto read = read_with(fake, "/in/a.xlsx", "Sheet1", "科目余额表");
    ASSERT_EQ(read.events.size(), 1u);
    EXPECT_EQ(read.events[0].name, "read_excel_error");
    EXPECT_EQ(read.events[0].text(), utils::kReadFailedText);
  }
}

// Against the real xlsx reader, with workbooks written by libxlsxwriter.

RecordedEvent read_real(const std::string& path, const std::string& sheet, const std::string& type = "序时账") {
  // No readers are passed, so the worker uses its real readers on the file. An empty RecordedEvent
  // stands in when no event arrived.
  RecordingSink sink;
  utils::read_excel_worker(sink, path, sheet, type);
  auto events = sink.events();
  EXPECT_EQ(events.size(), 1u);
  return events.empty() ? RecordedEvent{} : events[0];
}

// The offsets 4 and 2 place the block at row 5, column C. The grid is the used range, so the empty
// rows and columns before it are dropped. Both date serials come out as "2024-01-01", the time
// part dropped. The empty fourth row stays as nulls at full width, and the empty cell maps to
// null.
TEST(ReadExcelXlsx, GridIsTheUsedRangeWithMappedCells) {
  fixtures::TempDir dir;
  const auto path = dir.file("block.xlsx");
  // values only in C5:E9
  fixtures::write_xlsx(path, {{"数据",
                               {{std::string("日期"), std::string("凭证编号"), std::string("金额")},
                                {Date{45292}, int64_t{7}, 7.5},
                                {Date{45292.75}, std::string("记-001"), -0.01},
                                {},
                                {true, std::monostate{}, int64_t{-3}}},
                               4,
                               2}});
  const auto event = read_real(path, "数据", "辅助明细账");
  EXPECT_EQ(event.name, "subsidiary_data");
  EXPECT_EQ(head_text(event),
            R"([["日期","凭证编号","金额"],["2024-01-01",7,7.5],["2024-01-01","记-001",-0.01],)"
            R"([null,null,null],[true,null,-3]])");
}

// Sheet2 holds data so the workbook is not empty. The empty Sheet1 gives an empty grid with its
// data event, not an error.
TEST(ReadExcelXlsx, EmptySheetGivesTheEmptyGrid) {
  fixtures::TempDir dir;
  const auto path = dir.file("empty.xlsx");
  fixtures::write_xlsx(path, {{"Sheet1", {}}, {"Sheet2", {{std::string("x")}}}});
  const auto event = read_real(path, "Sheet1", "科目余额表");
  EXPECT_EQ(event.name, "balance_data");
  EXPECT_EQ(head_text(event), "[]");
}

// The real reader's text is not pinned, only the prefix and a non-empty remainder. A file that is
// not a workbook fails at open, like a missing one.
TEST(ReadExcelXlsx, MissingSheetOrFileIsReportedWithTheReadersText) {
  fixtures::TempDir dir;
  const auto path = dir.file("book.xlsx");
  fixtures::write_xlsx(path, {{"Sheet1", {{std::string("x")}}}});
  dir.write("broken.xlsx", "this is not a workbook");

  const std::string sheet_prefix = "无法读取工作表 Nope：";
  auto event = read_real(path, "Nope");
  EXPECT_EQ(event.name, "read_excel_error");
  EXPECT_TRUE(event.text().starts_with(sheet_prefix) && event.text().size() > sheet_prefix.size()) << event.text();

  for (const auto& file : {dir.file("broken.xlsx"), dir.file("absent.xlsx")}) {
    const std::string open_prefix = "无法打开文件 " + file + "：";
    event = read_real(file, "Sheet1");
    EXPECT_EQ(event.name, "read_excel_error");
    EXPECT_TRUE(event.text().starts_with(open_prefix) && event.text().size() > open_prefix.size()) << event.text();
  }
}

// Column B holds only formulas whose cached result is the empty text. Those cells come out as "",
// so the column is kept and the grid stays two wide.
TEST(ReadExcelXlsx, FormulasWhoseResultIsEmptyTextKeepTheirColumn) {
  fixtures::TempDir dir;
  const auto path = dir.file("formulas.xlsx");
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Sheet1");
  for (lxw_row_t row = 0; row < 3; ++row) {
    worksheet_write_string(sheet, row, 0, row == 0 ? "科目编号" : "1001", nullptr);
    // =IF(...) that shows nothing: Excel caches the empty text as the result
    worksheet_write_formula_str(sheet, row, 1, "=IF(A1=\"\",\"x\",\"\")", nullptr, "");
  }
  // workbook_close writes the file; it must succeed before the reader can open it.
  ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
  const auto event = read_real(path, "Sheet1", "科目余额表");
  EXPECT_EQ(event.name, "balance_data");
  EXPECT_EQ(head_text(event), R"([["科目编号",""],["1001",""],["1001",""]])");
}

}  // namespace
