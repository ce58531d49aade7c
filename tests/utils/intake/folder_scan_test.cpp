/*
 * Tests scan_folder, which lists a folder and keeps lower-case .xls and .xlsx files that are not
 * ~$ owner files. It opens each with the reader its extension picks and types the file from its
 * first sheet's first six used rows. Status is 200 when nothing failed, 202 when failures sit
 * beside listed files, and 201 when something failed and nothing was listed; the 201 message
 * starts with a fixed heading. Most tests inject FakeBooks readers that serve sheets from memory
 * and record what was opened. A wrapped readdir lets a test make the real listing fail, and the
 * last tests use the real readers on workbooks written to disk.
 */
#include "utils/intake/folder_scan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>

#include <cerrno>

#include "read_excel_xlsx_fixture.h"
#include "workbook/xlsx/xlsx_fixture.h"
#include "sheet_grid_fixtures.h"

namespace {

namespace fs = std::filesystem;
using fixtures::TestCell;
using fixtures::FakeSheet;
using fixtures::FakeWorkbook;
using fixtures::make_sheet;
using fixtures::Rows;
using fixtures::TempDir;

// readdir is wrapped when this program is linked (tests/CMakeLists.txt), so that a test can make
// the real listing fail where it wants.
namespace readdir_faults {
// Tells the wrapped readdir how to misbehave; entries are counted from 0 in listing order, leaving
// out . and ..
struct Plan {
  // Indexes of entries swallowed: the call that would return one returns null with errno EIO
  // instead.
  std::set<int> lost;
  // Once this many entries have been delivered, every further call fails with EIO; the default 1
  // << 30 lies beyond any folder made here.
  int broken_from = 1 << 30;
  // Counts lost entries as well, starts at 0 and is never reset, so one Plan serves one scan.
  int delivered = 0;
};
// Null makes the wrapper a plain pass-through; a single global, so only one scan at a time can use
// a plan.
Plan* active = nullptr;

// Puts the plan in force for the call to body only and hands back body's result.
template <class Body>
auto with(Plan& plan, Body body) {
  active = &plan;
  auto result = body();
  active = nullptr;
  return result;
}
}  // namespace readdir_faults

// Makes a row of text cells from C strings, for headers and titles.
std::vector<TestCell> texts(std::initializer_list<const char*> cells) {
  std::vector<TestCell> row;
  for (const char* cell : cells) row.emplace_back(std::string(cell));
  return row;
}

TEST(SheetTypeGuess, FirstMatchingRuleGivesTheType) {
  struct Case {
    const char* header;
    const char* type;
  };
  const Case cases[] = {
      {"科目编号|科目名称|期初余额|借方发生额|贷方发生额|期末余额", "科目余额表"},
      {"科目编号|科目名称|期末余额", "科目余额表"},  // 期末余额 is both a period and a balance word
      {"核算项目|凭证编号", "辅助明细账"},
      {"核算项目名称|凭证种类|记账时间", "辅助明细账"},
      {"核算项目|期初借方|借方发生额", "辅助科目余额表"},
      {"科目编号|科目名称|核算项目|期初借方|贷方发生额", "辅助科目余额表"},
      {"核算项目", ""},
      {"记账时间|科目编号|科目名称|期初|期末余额", "序时账"},  // the voucher rule comes first
      {"凭证种类", "序时账"},
      {"日期|凭证编号|摘要", "序时账"},
      {"期初余额|借方发生额", ""},                    // no 科目编号
      {"科目编号|科目名称|借方发生额|贷方发生额", ""},  // no 期初 or 期末
      {"科目编号|科目名称|期初余额", ""},              // no movement or closing balance
      {"科目编码|科目名称|期初余额|期末余额", ""},      // 编码 is not 编号
      {"凭证号|科目|借方|贷方", ""},
      {"", ""},
  };
  // The header is one text with cells joined by |. A 核算项目 header gives 辅助明细账 with a voucher word
  // and 辅助科目余额表 with opening or movement words; 核算项目 alone gives nothing. Otherwise a voucher word
  // wins over balance words. The balance type needs the exact 科目编号 plus a period word and a
  // movement or closing word; 期末余额 counts as both.
  for (const auto& c : cases) EXPECT_EQ(utils::guess_sheet_type(c.header), c.type) << c.header;
}

TEST(SheetTypeGuess, HeaderTextJoinsTheFirstSixRowsCellByCell) {
  const auto sheet = make_sheet({
      {std::string("科目编号"), int64_t{1001}, 2.5},
      {true, workbook::ErrorValue::NA, std::monostate{}},
      {fixtures::Date{45292}},
      {}, {}, {std::string("第六行")},
      {std::string("第七行不算")},
  });
  // Worked example: each of the six rows gives three cells, as many as the widest row, so 18 cells
  // are joined by |. The date gives its serial 45292, the error gives #N/A, and empty cells give
  // nothing; the seventh row is left out. A sheet without rows gives an empty text.
  EXPECT_EQ(utils::header_text(sheet), "科目编号|1001|2.5|true|#N/A||45292|||||||||第六行||");
  EXPECT_EQ(utils::header_text(workbook::Sheet{}), "");
}

// Workbooks the fake readers serve, keyed by file name; the files on disk only need to exist.
struct FakeBooks {
  // Sheets served per file name; a name in neither map fails to open with 不是工作簿.
  std::map<std::string, std::vector<FakeSheet>> books;
  // File names whose open fails with the given text; looked up before books.
  std::map<std::string, std::string> open_errors;
  std::vector<std::string> opened;  // "xlsx:name" / "xls:name"
  // Handed to every FakeWorkbook; BigSheetIsNotReadWholeForItsHeader reads from it the row limits
  // the scan asked for.
  std::vector<size_t> row_limits;

  // Both openers capture this, so the FakeBooks must outlive the readers and every scan that uses
  // them. Each open records kind:name before anything can fail, so opened also lists files whose
  // open failed.
  utils::WorkbookReaders readers() {
    auto open = [this](std::string kind) {
      return [this, kind](const std::string& path) -> utils::OpenedWorkbook {
        const std::string name = fs::path(path).filename().string();
        opened.push_back(kind + ":" + name);
        if (auto it = open_errors.find(name); it != open_errors.end()) return std::unexpected(it->second);
        auto it = books.find(name);
        if (it == books.end()) return std::unexpected("不是工作簿");
        return std::make_unique<FakeWorkbook>(it->second, &row_limits);
      };
    };
    return {open("xlsx"), open("xls")};
  }
};

const Rows kBalanceHeader = {texts({"科目编号", "科目名称", "期初余额", "借方发生额", "贷方发生额", "期末余额"})};

std::set<std::string> listed_names(const utils::ScanOutcome& outcome) {
  std::set<std::string> names;
  for (const auto& file : outcome.files) names.insert(fs::path(file.file_path).filename().string());
  return names;
}

TEST(FolderScan, ListsOnlyLowerCaseXlsAndXlsxFilesThatAreNotOwnerFiles) {
  TempDir dir;
  FakeBooks fake;
  for (const char* name : {"a.xlsx", "b.xls", "c.d.xlsx", "~$a.xlsx", "Budget.XLSX", "budget.Xls", "budget.xlsm",
                           "budget.xlsb", "notes.txt", ".xlsx", "xlsx", "trailing.xlsx.", "data.csv"}) {
    dir.write(name, "");
    fake.books[name] = {{"Sheet1", kBalanceHeader}};
  }
  // The link to a file is listed under its own name; the directory named data.xlsx, the dangling
  // link and the directory link are not listed.
  fs::create_directory(dir.path() / "data.xlsx");
  fs::create_symlink(dir.path() / "a.xlsx", dir.path() / "link.xlsx");
  fs::create_symlink(dir.path() / "gone.xlsx", dir.path() / "dangling.xlsx");
  fs::create_directory_symlink(dir.path() / "data.xlsx", dir.path() / "dirlink.xls");
  fake.books["link.xlsx"] = {{"Sheet1", kBalanceHeader}};

  const auto outcome = utils::scan_folder(dir.path().string(), fake.readers());
  // Upper- or mixed-case extensions, .xlsm, .xlsb, a bare extension, a trailing dot, .txt, .csv
  // and the ~$ file are all passed over.
  EXPECT_EQ(listed_names(outcome), (std::set<std::string>{"a.xlsx", "b.xls", "c.d.xlsx", "link.xlsx"}));
  std::set<std::string> opened(fake.opened.begin(), fake.opened.end());
  // Each listed file went to the reader its extension picks, and no skipped name appears among the
  // opens.
  EXPECT_EQ(opened, (std::set<std::string>{"xlsx:a.xlsx", "xls:b.xls", "xlsx:c.d.xlsx", "xlsx:link.xlsx"}));
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.message, "");
  for (const auto& file : outcome.files) {
    // Each path is the folder joined with the bare file name; a link is not resolved, so link.xlsx
    // keeps its own name.
    EXPECT_EQ(file.file_path, (dir.path() / fs::path(file.file_path).filename()).string());
    EXPECT_EQ(file.sheet_name, "Sheet1");
    EXPECT_EQ(file.sheet_type, "科目余额表");
  }
}

TEST(FolderScan, StatusAndMessageFollowTheErrorsRecorded) {
  struct Case {
    std::vector<std::string> good;
    std::map<std::string, std::string> bad;  // name -> reader's error
    int32_t status;
    std::string message_head;  // the message is this, then the errors joined with "\n"
  };
  // Without failures the result is 200 and an empty message. Failures beside a listed file give
  // 202 and the bare error lines. Failures with nothing listed give 201 with the heading first.
  // The owner file and notes.txt added to every case never count as failures.
  const Case cases[] = {
      {{}, {}, 200, ""},
      {{"a.xlsx"}, {}, 200, ""},
      {{"a.xlsx"}, {{"b.xls", "文件已损坏"}}, 202, ""},
      {{"a.xlsx", "c.xls"}, {{"b.xls", "文件已损坏"}, {"d.xlsx", "文件已加密"}}, 202, ""},
      {{}, {{"b.xls", "文件已损坏"}}, 201, "未能读取任何有效的Excel文件：\n"},
      {{}, {{"b.xls", "文件已损坏"}, {"d.xlsx", "文件已加密"}}, 201, "未能读取任何有效的Excel文件：\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    FakeBooks fake;
    for (const auto& name : c.good) {
      dir.write(name, "");
      fake.books[name] = {{"Sheet1", kBalanceHeader}};
    }
    for (const auto& [name, error] : c.bad) {
      dir.write(name, "");
      fake.open_errors[name] = error;
    }
    dir.write("~$a.xlsx", "");
    dir.write("notes.txt", "");

    const auto outcome = utils::scan_folder(dir.path().string(), fake.readers());
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.files.size(), c.good.size());
    ASSERT_TRUE(outcome.message.starts_with(c.message_head)) << outcome.message;
    // errors in listing order, so compare them as a set of lines
    std::set<std::string> lines, expected;
    std::string rest = outcome.message.substr(c.message_head.size());
    // Splits the rest on newlines; min turns npos into the end so the last line is taken, and an
    // empty rest gives no lines.
    for (size_t start = 0; !rest.empty() && start <= rest.size();) {
      const size_t end = std::min(rest.find('\n', start), rest.size());
      lines.insert(rest.substr(start, end - start));
      start = end + 1;
    }
    // Each error line reads name：无法读取（reason）, with the reader's own text as the reason.
    for (const auto& [name, error] : c.bad) expected.insert(name + "：无法读取（" + error + "）");
    EXPECT_EQ(lines, expected) << outcome.message;
  }
}

TEST(FolderScan, FolderThatCannotBeListedIsTheOnlyError) {
  TempDir dir;
  dir.write("plain.txt", "");
  struct Case {
    std::string folder;
    std::string reason;
  };
  // An absent folder, a plain file and an empty path each give 201 with the folder error as the
  // only line; an empty path counts as absent.
  const Case cases[] = {
      {(dir.path() / "absent").string(), "文件夹不存在"},
      {(dir.path() / "plain.txt").string(), "这不是一个文件夹"},
      {"", "文件夹不存在"},
  };
  for (const auto& c : cases) {
    FakeBooks fake;
    const auto outcome = utils::scan_folder(c.folder, fake.readers());
    EXPECT_EQ(outcome.status, 201);
    EXPECT_TRUE(outcome.files.empty());
    EXPECT_EQ(outcome.message, "未能读取任何有效的Excel文件：\n无法读取文件夹：" + c.reason) << c.folder;
  }
}

TEST(FolderScan, FileNameThatIsNotUnicodeIsNamedWithReplacementCharactersAndNotListed) {
  const std::string gbk = "\xB2\xE2\xCA\xD4.xlsx";  // a GBK name on a UTF-8 system
  const std::string shown = "\uFFFD\uFFFD\uFFFD\uFFFD.xlsx";
  const std::string name_error = shown + "：文件名无法识别（不是有效的 Unicode 文本），请重命名后重试";
  struct Case {
    std::string what;
    bool readable;                 // the odd-named file is a workbook the reader opens
    std::vector<std::string> good;  // workbooks beside it
    int32_t status;
    std::string message;
  };
  // The odd name is shown with four U+FFFD for its four bytes and reported as a name error even
  // when the reader could open the file. The file is never listed, so alone it gives 201 and
  // beside a good workbook 202.
  const Case cases[] = {
      {"alone, unreadable", false, {}, 201, "未能读取任何有效的Excel文件：\n" + name_error},
      {"alone, readable", true, {}, 201, "未能读取任何有效的Excel文件：\n" + name_error},
      {"beside a good workbook", true, {"a.xlsx"}, 202, name_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FakeBooks fake;
    dir.write(gbk, "");
    if (c.readable) fake.books[gbk] = {{"Sheet1", kBalanceHeader}};
    else fake.open_errors[gbk] = "文件已损坏";
    // Only workbooks count: an odd name of another kind is passed over as before.
    dir.write("\xB2\xE2.txt", "");
    for (const auto& name : c.good) {
      dir.write(name, "");
      fake.books[name] = {{"Sheet1", kBalanceHeader}};
    }
    const auto outcome = utils::scan_folder(dir.path().string(), fake.readers());
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(listed_names(outcome), std::set<std::string>(c.good.begin(), c.good.end()));
    EXPECT_EQ(outcome.message, c.message);
  }
}

TEST(FolderScan, EntryTheListingCannotDeliverIsPassedOver) {
  struct Case {
    const char* what;
    std::set<int> lost;  // workbook entries (counted from 0 in listing order) the listing loses
    int broken_from;     // after this many workbook entries, the listing only fails
    size_t listed;
    std::string message;
  };
  const Case cases[] = {
      {"no failure", {}, 1000, 4, ""},
      {"one entry lost", {1}, 1000, 3, ""},
      {"first and last lost", {0, 3}, 1000, 2, ""},
      {"listing breaks off", {}, 2, 2, "无法读取文件夹：读取磁盘时出错"},
      {"breaks off at once", {}, 0, 0, "未能读取任何有效的Excel文件：\n无法读取文件夹：读取磁盘时出错"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    FakeBooks fake;
    for (const char* name : {"a.xlsx", "b.xlsx", "c.xls", "d.xls"}) {
      dir.write(name, "");
      fake.books[name] = {{"Sheet1", kBalanceHeader}};
    }
    // delivered starts at 0. A lost entry costs only its file and adds no message. A listing that
    // breaks off keeps the files already delivered and adds the disk error, with the heading only
    // when none were delivered.
    readdir_faults::Plan plan{c.lost, c.broken_from};
    const auto outcome = readdir_faults::with(plan, [&] { return utils::scan_folder(dir.path().string(), fake.readers()); });
    EXPECT_EQ(outcome.files.size(), c.listed) << c.what;
    EXPECT_EQ(outcome.message, c.message) << c.what;
    // Status follows the outcome: 200 without a message, otherwise 201 with no files and 202 with
    // some.
    EXPECT_EQ(outcome.status, c.message.empty() ? 200 : outcome.files.empty() ? 201 : 202) << c.what;
  }
}

TEST(FolderScan, ReaderThatThrowsCostsOnlyItsOwnFile) {
  TempDir dir;
  for (const char* name : {"a.xlsx", "boom.xlsx", "c.xls"}) dir.write(name, "");
  FakeBooks fake;
  fake.books["a.xlsx"] = {{"Sheet1", kBalanceHeader}};
  fake.books["c.xls"] = {{"Sheet1", kBalanceHeader}};
  auto readers = fake.readers();
  auto xlsx = readers.xlsx;
  // Wraps the fake xlsx opener so one file throws bad_alloc; the scan reports only that file, with
  // a fixed reason, and lists the others, giving 202.
  readers.xlsx = [xlsx](const std::string& path) -> utils::OpenedWorkbook {
    if (path.ends_with("boom.xlsx")) throw std::bad_alloc();
    return xlsx(path);
  };
  const auto outcome = utils::scan_folder(dir.path().string(), readers);
  EXPECT_EQ(listed_names(outcome), (std::set<std::string>{"a.xlsx", "c.xls"}));
  EXPECT_EQ(outcome.status, 202);
  EXPECT_EQ(outcome.message, "boom.xlsx：无法读取（读取时发生异常）");
}

TEST(FolderScan, FirstSheetDecidesNameAndType) {
  struct Case {
    std::vector<FakeSheet> sheets;
    bool listed;
    std::string sheet_name;
    std::string type;
  };
  // Only the first sheet names and types the file. A book without sheets is neither listed nor an
  // error. A first sheet that is empty or has no keywords gives an empty type even when a later
  // sheet has them. A first sheet whose read fails (the third FakeSheet field) is listed untyped,
  // still without an error.
  const Case cases[] = {
      // no sheet at all: not listed, and no error either
      {{}, false, "", ""},
      {{{"余额表", kBalanceHeader}}, true, "余额表", "科目余额表"},
      // only the first sheet counts
      {{{"说明", {texts({"本文件由系统导出"})}}, {"余额表", kBalanceHeader}}, true, "说明", ""},
      {{{"空表", {}}, {"余额表", kBalanceHeader}}, true, "空表", ""},
      // a first sheet that fails to read is still listed, without a type
      {{{"坏表", kBalanceHeader, "工作表数据已损坏"}}, true, "坏表", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    FakeBooks fake;
    dir.write("book.xlsx", "");
    fake.books["book.xlsx"] = c.sheets;
    const auto outcome = utils::scan_folder(dir.path().string(), fake.readers());
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.message, "");
    ASSERT_EQ(outcome.files.size(), c.listed ? 1u : 0u) << c.sheet_name;
    if (!c.listed) continue;
    EXPECT_EQ(outcome.files[0].sheet_name, c.sheet_name);
    EXPECT_EQ(outcome.files[0].sheet_type, c.type) << c.sheet_name;
  }
}

// Rows before the header that hold nothing, then the header, then `filler` rows of data.
Rows sheet_with_header_at(size_t header_row, const Rows& header, size_t filler = 0) {
  // Rows(header_row) makes that many empty rows; each filler row holds a code, a name and a
  // number, none of them a keyword.
  Rows rows(header_row);
  rows.insert(rows.end(), header.begin(), header.end());
  for (size_t i = 0; i < filler; ++i) rows.push_back({std::string("1001"), std::string("库存现金"), 1.5});
  return rows;
}

TEST(FolderScan, OnlyTheFirstSixRowsOfTheUsedRangeCount) {
  const Rows title = {texts({"科目余额表"}), texts({"编制单位：某某有限公司"})};
  Rows header_in_row_six = title;
  // Two title rows plus three empty ones put the header sixth; the row inserted at index 2 below
  // pushes it to seventh.
  header_in_row_six.resize(5);
  header_in_row_six.push_back(kBalanceHeader[0]);
  Rows header_in_row_seven = header_in_row_six;
  header_in_row_seven.insert(header_in_row_seven.begin() + 2, texts({"期间：2024年"}));

  struct Case {
    const char* what;
    Rows rows;
    std::string type;
  };
  // Rows are counted from the first non-empty row: the empty rows inside header_in_row_six use up
  // places among the six, while empty rows placed above the range do not.
  const Case cases[] = {
      {"keyword in row 6", header_in_row_six, "科目余额表"},
      {"keyword in row 7", header_in_row_seven, ""},
      // leading empty rows above the used range use up none of the six
      {"header below 3 empty rows", sheet_with_header_at(3, header_in_row_six), "科目余额表"},
      // far enough down that a first quick look at the top finds nothing
      {"header below 200 empty rows", sheet_with_header_at(200, kBalanceHeader, 50), "科目余额表"},
      {"row 7 of a range starting at row 2000", sheet_with_header_at(2000, header_in_row_seven), ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    FakeBooks fake;
    dir.write("book.xlsx", "");
    fake.books["book.xlsx"] = {{"Sheet1", c.rows}};
    const auto outcome = utils::scan_folder(dir.path().string(), fake.readers());
    ASSERT_EQ(outcome.files.size(), 1u);
    EXPECT_EQ(outcome.files[0].sheet_type, c.type) << c.what;
  }
}

TEST(FolderScan, BigSheetIsNotReadWholeForItsHeader) {
  TempDir dir;
  FakeBooks fake;
  dir.write("journal.xlsx", "");
  fake.books["journal.xlsx"] = {
      {"序时账", sheet_with_header_at(0, {texts({"会计年", "会计月", "凭证种类", "凭证编号", "摘要"})}, 5000)}};
  const auto outcome = utils::scan_folder(dir.path().string(), fake.readers());
  ASSERT_EQ(outcome.files.size(), 1u);
  EXPECT_EQ(outcome.files[0].sheet_type, "序时账");
  // The 5000-row sheet was read once with a row limit, large enough for six rows and below the
  // number of data rows.
  ASSERT_EQ(fake.row_limits.size(), 1u);
  EXPECT_GE(fake.row_limits[0], 6u);
  EXPECT_LT(fake.row_limits[0], 5000u);
}

TEST(FolderScan, WorkerLeavesTheMessageAloneWithoutErrors) {
  // the real readers, on a folder without workbooks
  TempDir dir;
  dir.write("notes.txt", "");
  utils::ScanCell<std::vector<utils::ExcelData>> list;
  utils::ScanCell<int32_t> status;
  utils::ScanCell<std::string> message;
  list.value.push_back({"stale", "stale", ""});
  message.value = "earlier";
  // The worker replaces the stale list with the empty listing and sets 200, but with no error it
  // leaves the earlier message as it was; a failing folder overwrites it.
  utils::scan_folder_worker(dir.path().string(), list, status, message);
  EXPECT_TRUE(list.value.empty());
  EXPECT_EQ(status.value, 200);
  EXPECT_EQ(message.value, "earlier");

  utils::scan_folder_worker((dir.path() / "absent").string(), list, status, message);
  EXPECT_EQ(status.value, 201);
  EXPECT_EQ(message.value, "未能读取任何有效的Excel文件：\n无法读取文件夹：文件夹不存在");
}

TEST(FolderScan, ExcelDataGoesToThePageWithItsThreeKeys) {
  // The page receives exactly these three keys, in this order.
  const nlohmann::json json = utils::ExcelData{"/in/a.xlsx", "Sheet1", "序时账"};
  EXPECT_EQ(json.dump(), R"({"file_path":"/in/a.xlsx","sheet_name":"Sheet1","sheet_type":"序时账"})");
}

// Against the real readers, with workbooks written by libxlsxwriter.

TEST(FolderScanRealReaders, WorkedExampleOfOneGoodOneDamagedAndTwoIgnored) {
  TempDir dir;
  fixtures::write_xlsx(dir.file("a.xlsx"), {{"余额表", kBalanceHeader}});
  fixtures::write_xlsx(dir.file("~$a.xlsx"), {{"余额表", kBalanceHeader}});
  dir.write("b.xls", "PK\x03\x04 definitely not a compound file");
  dir.write("notes.txt", "hello");

  // The owner file is skipped though it is a valid workbook, b.xls fails in the xls reader and
  // notes.txt is ignored. One file is listed, status is 202, and the message is a single error
  // line with no heading.
  const auto outcome = utils::scan_folder(dir.path().string());
  ASSERT_EQ(outcome.files.size(), 1u);
  EXPECT_EQ(outcome.files[0].file_path, dir.file("a.xlsx"));
  EXPECT_EQ(outcome.files[0].sheet_name, "余额表");
  EXPECT_EQ(outcome.files[0].sheet_type, "科目余额表");
  EXPECT_EQ(outcome.status, 202);
  EXPECT_TRUE(outcome.message.starts_with("b.xls：无法读取（") && outcome.message.ends_with("）")) << outcome.message;
  EXPECT_EQ(outcome.message.find('\n'), std::string::npos);
}

TEST(FolderScanRealReaders, XlsxNamedXlsIsNotOpenedByTheOtherReader) {
  TempDir dir;
  fixtures::write_xlsx(dir.file("report.xls"), {{"Sheet1", kBalanceHeader}});
  // The extension alone picks the reader: a valid xlsx named .xls goes only to the xls reader,
  // fails there, and nothing is listed.
  const auto outcome = utils::scan_folder(dir.path().string());
  EXPECT_TRUE(outcome.files.empty());
  EXPECT_EQ(outcome.status, 201);
  EXPECT_TRUE(outcome.message.starts_with("未能读取任何有效的Excel文件：\nreport.xls：无法读取（")) << outcome.message;
}

TEST(FolderScanRealReaders, RowsOutOfOrderGiveTheHeaderOfTheWholeRead) {
  // A title, a total far below written second, then the header and the data.
  auto row = [](int r, const std::vector<std::string>& cells) {
    std::string xml = fmt::format("<row r=\"{}\">", r);
    for (size_t c = 0; c < cells.size(); ++c) {
      xml += fmt::format("<c r=\"{}{}\" t=\"inlineStr\"><is><t>{}</t></is></c>", char('A' + c), r, cells[c]);
    }
    return xml + "</row>";
  };
  const std::vector<std::string> header = {"科目编号", "科目名称", "期初余额", "借方发生额", "贷方发生额", "期末余额"};
  struct Case {
    const char* what;
    int header_row;
    std::string type;
  };
  const Case cases[] = {
      {"header in row 2", 2, "科目余额表"},
      {"header in row 6", 6, "科目余额表"},
      {"header in row 7", 7, ""},
  };
  for (const auto& c : cases) {
    // Row 1 and the 合计 row 70 come first in the file, then rows 2 to 69. Rows above the header are
    // left out, and data follows it. Six rows are counted by row number, not file order, so a
    // header in row 7 gives no type.
    std::string data = row(1, {"科目余额表"}) + row(70, {"合计"});
    for (int r = 2; r < 70; ++r) {
      if (r == c.header_row) data += row(r, header);
      else if (r > c.header_row) data += row(r, {"1001", "库存现金"});
    }
    xlsx_fixture::Book book;
    book.sheets = {{"余额表", xlsx_fixture::worksheet(data)}};
    TempDir dir;
    fs::copy_file(xlsx_fixture::write_book("out_of_order.xlsx", book), dir.file("book.xlsx"));

    const auto outcome = utils::scan_folder(dir.path().string());
    ASSERT_EQ(outcome.files.size(), 1u) << outcome.message;
    EXPECT_EQ(outcome.files[0].sheet_type, c.type) << c.what;
    auto whole = (*workbook::open_xlsx(dir.file("book.xlsx")))->read_sheet("余额表");
    ASSERT_TRUE(whole);
    // The guess must equal the one over the whole sheet read without a limit.
    EXPECT_EQ(outcome.files[0].sheet_type, utils::guess_sheet_type(utils::header_text(*whole))) << c.what;
  }
}

TEST(FolderScanRealReaders, HiddenFirstSheetAndHeaderBelowEmptyRows) {
  TempDir dir;
  fixtures::write_xlsx(dir.file("hidden.xlsx"),
                       {{"隐藏", {texts({"核算项目", "凭证编号"})}, 0, 0, true}, {"Sheet2", kBalanceHeader}});
  fixtures::write_xlsx(dir.file("low.xlsx"),
                       {{"明细", sheet_with_header_at(0, {texts({"核算项目名称", "期初借方", "借方发生额"})}, 20), 150, 3}});
  const auto outcome = utils::scan_folder(dir.path().string());
  EXPECT_EQ(outcome.status, 200) << outcome.message;
  std::map<std::string, std::pair<std::string, std::string>> found;
  for (const auto& file : outcome.files) {
    found[fs::path(file.file_path).filename().string()] = {file.sheet_name, file.sheet_type};
  }
  using Found = std::pair<std::string, std::string>;
  // A hidden first sheet is still the first sheet: its name and type are the file's, though Sheet2
  // holds the balance header.
  EXPECT_EQ(found["hidden.xlsx"], Found("隐藏", "辅助明细账"));
  // low.xlsx, written with the fixture's extra arguments 150 and 3, is still typed from the header
  // it was given.
  EXPECT_EQ(found["low.xlsx"], Found("明细", "辅助科目余额表"));
}

}  // namespace

// The linker's --wrap option sends readdir calls here and gives the original readdir as
// __real_readdir.
extern "C" dirent* __real_readdir(DIR* dir);
// With no plan, each call passes through. With one, the end of the listing, . and .. pass through
// uncounted; every other entry is counted, and one whose index is in lost is dropped, the call
// returning null with EIO.
extern "C" dirent* __wrap_readdir(DIR* dir) {
  readdir_faults::Plan* plan = readdir_faults::active;
  if (plan == nullptr) return __real_readdir(dir);
  // Checked before the real call, so no further entry is consumed once the listing counts as
  // broken.
  if (plan->delivered >= plan->broken_from) {
    errno = EIO;
    return nullptr;
  }
  dirent* entry = __real_readdir(dir);
  if (entry == nullptr || entry->d_name == std::string_view(".") || entry->d_name == std::string_view("..")) return entry;
  // The post-increment counts the lost entry too, so later indexes in lost still match listing
  // order.
  if (plan->lost.contains(plan->delivered++)) {
    errno = EIO;
    return nullptr;
  }
  return entry;
}
