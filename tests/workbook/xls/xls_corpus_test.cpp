// Real-world legacy workbooks from the shared corpus (skipped when it is absent): every file
// opens or is refused with a message, every sheet reads or is refused, and known values hold.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "workbook/workbook.h"

namespace {

namespace fs = std::filesystem;

// Every test skips when the CORPUS_DIR macro does not name a directory, so a checkout without the
// corpus still passes.
fs::path corpus() { return fs::path(CORPUS_DIR); }

TEST(XlsCorpus, EveryFileOpensOrIsRefusedWithAMessage) {
  if (!fs::is_directory(corpus())) GTEST_SKIP() << "no corpus at " << corpus();
  size_t files = 0, opened = 0;
  // Subfolders are walked too; the extension is compared exactly, so only files ending in
  // lower-case ".xls" are counted.
  for (const auto& entry : fs::recursive_directory_iterator(corpus())) {
    if (entry.path().extension() != ".xls") continue;
    ++files;
    auto book = workbook::open_xls(entry.path().string());
    // A refusal passes as long as its message is non-empty, and the file's sheets are then not
    // tried.
    if (!book) {
      EXPECT_FALSE(book.error().empty()) << entry.path();
      continue;
    }
    ++opened;
    // Every listed sheet is read by name, and a read may also be refused, but only with a message.
    for (const auto& info : (*book)->sheets()) {
      auto sheet = (*book)->read_sheet(info.name);
      if (!sheet) {
        EXPECT_FALSE(sheet.error().empty()) << entry.path() << " " << info.name;
        continue;
      }
      // The grid holds one entry per position, empty cells included, so its size must equal height
      // times width.
      EXPECT_EQ(sheet->cells.size(), sheet->height * sheet->width) << entry.path();
      for (const auto& cell : sheet->cells) {
        if (cell.kind == workbook::CellKind::Text) {
          // Text cells hold an index into the sheet's texts table; ASSERT ends the test at the
          // first out-of-range index.
          ASSERT_LT(cell.text, sheet->texts.size()) << entry.path();
        }
      }
    }
  }
  EXPECT_GT(files, 0u);
  // Integer division: with 9 files, 9 / 2 is 4, so at least 5 must open.
  EXPECT_GT(opened, files / 2);
}

TEST(XlsCorpus, KnownValues) {
  if (!fs::is_directory(corpus())) GTEST_SKIP() << "no corpus at " << corpus();
  struct Case {
    const char* file;
    size_t row, col;
    workbook::CellKind kind;
    double number;
    std::string text;
  };
  const Case cases[] = {
      // A 1904 workbook: 2021-01-01 is serial 42735 there, 44197 on the 1900 base.
      {"tafia_calamine/tests/date_1904.xls", 0, 0, workbook::CellKind::DateTime, 44197, ""},
      {"tafia_calamine/tests/date_1904.xls", 0, 1, workbook::CellKind::Int, 15, ""},
      {"apache_poi/test-data/spreadsheet/chinese-provinces.xls", 1, 1, workbook::CellKind::Text, 0, "安徽省"},
  };
  for (const auto& c : cases) {
    auto book = workbook::open_xls((corpus() / c.file).string());
    ASSERT_TRUE(book) << c.file << ": " << book.error();
    // Only the first listed sheet is checked; at(0) throws when the list is empty, which fails the
    // test.
    auto sheet = (*book)->read_sheet((*book)->sheets().at(0).name);
    ASSERT_TRUE(sheet) << c.file << ": " << sheet.error();
    // row() counts from the sheet's first stored row, not from row 1 of the workbook.
    const auto& cell = sheet->row(c.row)[c.col];
    ASSERT_EQ(cell.kind, c.kind) << c.file;
    // Int cells are compared through integer, with the expected double cast, so 15.0 becomes 15.
    if (c.kind == workbook::CellKind::Text) EXPECT_EQ(sheet->text(cell), c.text) << c.file;
    else if (c.kind == workbook::CellKind::Int) EXPECT_EQ(cell.integer, int64_t(c.number)) << c.file;
    else EXPECT_DOUBLE_EQ(cell.number, c.number) << c.file;
  }
}

TEST(XlsCorpus, ATextLongerThanOneCanTypeIsRead) {
  if (!fs::is_directory(corpus())) GTEST_SKIP() << "no corpus at " << corpus();
  // A1 holds 32,770 characters, A3 32,766; B2 and B4 count them.
  auto book = workbook::open_xls((corpus() / "apache_poi/test-data/spreadsheet/46368.xls").string());
  ASSERT_TRUE(book) << book.error();
  auto sheet = (*book)->read_sheet("Sheet1");
  ASSERT_TRUE(sheet) << sheet.error();
  // A height of 4 means the rows from A1 to B4 are all present, the counting cells included.
  ASSERT_EQ(sheet->height, 4u);
  ASSERT_EQ(sheet->row(0)[0].kind, workbook::CellKind::Text);
  EXPECT_EQ(sheet->text(sheet->row(0)[0]).size(), 32'770u);
  EXPECT_TRUE(sheet->text(sheet->row(0)[0]).starts_with("8 xxxx"));
  EXPECT_EQ(sheet->text(sheet->row(2)[0]).size(), 32'766u);
}

TEST(XlsCorpus, EncryptedWorkbooksSayTheyHaveAPassword) {
  if (!fs::is_directory(corpus())) GTEST_SKIP() << "no corpus at " << corpus();
  for (const char* file : {"apache_poi/test-data/spreadsheet/password.xls",
                           "apache_poi/test-data/spreadsheet/xor-encryption-abc.xls",
                           "apache_poi/test-data/spreadsheet/35897-type4.xls"}) {
    auto book = workbook::open_xls((corpus() / file).string());
    // The refusal must come when the file is opened, before any sheet is read.
    ASSERT_FALSE(book) << file;
    EXPECT_NE(book.error().find("密码"), std::string::npos) << file << ": " << book.error();
  }
}

}  // namespace
