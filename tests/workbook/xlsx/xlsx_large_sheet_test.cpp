// Sheets large enough that inflating runs on its own thread beside the scanner.

#include <gtest/gtest.h>

#include "workbook/workbook.h"
#include "xlsx_fixture.h"

namespace {

using xlsx_fixture::Book;

constexpr int kRows = 30'000;  // about 4.8 MB of sheet XML

// Cell values follow from their position, so that every cell can be checked.
int64_t value_at(int row, int col) { return static_cast<int64_t>(row) * 10 + col; }

const std::string& large_book_bytes() {
  static const std::string bytes = [] {
    std::string data;
    data.reserve(kRows * 90);
    for (int r = 1; r <= kRows; ++r) {
      const std::string n = std::to_string(r);
      data += "<row r=\"" + n + "\">";
      for (int c = 0; c < 3; ++c) {
        data += "<c r=\"" + std::string(1, char('A' + c)) + n + "\"><v>" + std::to_string(value_at(r, c)) + "</v></c>";
      }
      data += "<c r=\"D" + n + "\" t=\"inlineStr\"><is><t>row " + std::to_string(r % 7) + "</t></is></c></row>";
    }
    Book book;
    book.sheets = {{"Big", xlsx_fixture::worksheet(data)}};
    return xlsx_fixture::read_file(xlsx_fixture::write_book("large.xlsx", book));
  }();
  return bytes;
}

TEST(XlsxLargeSheet, EveryCellArrivesInOrder) {
  auto book = workbook::open_xlsx(xlsx_fixture::write_file("large-read.xlsx", large_book_bytes()));
  ASSERT_TRUE(book) << book.error();
  auto sheet = (*book)->read_sheet("Big");
  ASSERT_TRUE(sheet) << sheet.error();
  ASSERT_EQ(sheet->height, static_cast<size_t>(kRows));
  ASSERT_EQ(sheet->width, 4u);
  size_t wrong = 0;
  for (int r = 0; r < kRows; ++r) {
    const auto row = sheet->row(r);
    for (int c = 0; c < 3; ++c) wrong += row[c].kind != workbook::CellKind::Int || row[c].integer != value_at(r + 1, c);
    wrong += sheet->text(row[3]) != "row " + std::to_string((r + 1) % 7);
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(sheet->texts.size(), 7u);  // repeated texts are kept once
}

TEST(XlsxLargeSheet, RowLimitStopsEarly) {
  auto book = workbook::open_xlsx(xlsx_fixture::write_file("large-limit.xlsx", large_book_bytes()));
  ASSERT_TRUE(book) << book.error();
  auto top = (*book)->read_sheet("Big", {.row_limit = 5});
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->height, 5u);
  EXPECT_EQ(top->row(4)[2].integer, value_at(5, 2));
}

TEST(XlsxLargeSheet, DamageFoundWhileInflatingIsReported) {
  std::string bytes = large_book_bytes();
  // Flip a byte in the middle of the archive, inside the deflated sheet data.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x21);
  auto book = workbook::open_xlsx(xlsx_fixture::write_file("large-damaged.xlsx", bytes));
  ASSERT_TRUE(book) << book.error();
  auto sheet = (*book)->read_sheet("Big");
  ASSERT_FALSE(sheet);
  EXPECT_TRUE(sheet.error().starts_with("文件已损坏：压缩包成员 xl/worksheets/data1.xml")) << sheet.error();
}

}  // namespace
