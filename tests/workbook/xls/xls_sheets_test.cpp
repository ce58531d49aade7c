// The sheet list of a legacy workbook and reading a sheet by name.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xls_fixture.h"

using namespace xls_fixture;

namespace {

TEST(XlsSheets, ListsWorksheetsInOrderWithHiddenOnes) {
  // Each spec gives the name, the cells, then visibility and type; the chart entry has type 2 and
  // must not be listed.
  auto book = open_stream(stream("", {
                                         {text8(u"资产"), number(0, 0, 1)},
                                         {text8(u"Hidden"), number(0, 0, 2), 1},
                                         {text8(u"Chart"), "", 0, 2},  // chart sheets hold no cells
                                         {text8(u"VeryHidden"), number(0, 0, 3), 2},
                                     }));
  ASSERT_TRUE(book) << book.error();
  const auto& sheets = (*book)->sheets();
  // Three rather than four entries, because the chart is dropped; VeryHidden therefore moves up to
  // index 2.
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0].name, "资产");
  EXPECT_FALSE(sheets[0].hidden);
  EXPECT_EQ(sheets[1].name, "Hidden");
  EXPECT_TRUE(sheets[1].hidden);
  EXPECT_EQ(sheets[2].name, "VeryHidden");
  // Both hidden levels, visibility 1 and 2, collapse into the one hidden flag.
  EXPECT_TRUE(sheets[2].hidden);
  // Each name reads its own sheet, hidden or not.
  for (double expected : {1.0, 2.0, 3.0}) {
    // Each expected value also picks the index: 2.0 gives sheets[1], "Hidden", whose A1 holds 2.
    auto sheet = (*book)->read_sheet(sheets[size_t(expected) - 1].name);
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_DOUBLE_EQ(sheet->cells.at(0).number, expected);
  }
}

TEST(XlsSheets, UnknownNameIsAnError) {
  auto book = open_stream(sheet1(number(0, 0, 1)));
  ASSERT_TRUE(book) << book.error();
  // The lower-case "s" differs from the stored "Sheet1", and the error must quote the name that
  // was asked for.
  auto sheet = (*book)->read_sheet("sheet1");  // names match exactly
  ASSERT_FALSE(sheet);
  EXPECT_NE(sheet.error().find("sheet1"), std::string::npos) << sheet.error();
}

TEST(XlsSheets, StreamNamesAndVersions) {
  struct Case {
    const char* name;
    std::string stream_name;
    uint16_t version;
  };
  // The third case shows the stream name is found whatever its case.
  const Case cases[] = {
      {"BIFF8 in Workbook", "Workbook", 0x0600},
      {"BIFF8 in Book", "Book", 0x0600},
      {"upper-case stream name", "WORKBOOK", 0x0600},
  };
  for (const auto& c : cases) {
    auto book = open_stream(stream("", {{text8(u"S"), label(0, 0, u"x")}}, c.version), c.stream_name);
    ASSERT_TRUE(book) << c.name << ": " << book.error();
    auto sheet = (*book)->read_sheet("S");
    ASSERT_TRUE(sheet) << c.name << ": " << sheet.error();
    EXPECT_EQ(sheet->text(sheet->cells.at(0)), "x") << c.name;
  }
}

TEST(XlsSheets, WorkbookWithoutSheetsHasAnEmptyList) {
  // With no BOUNDSHEET records, opening still succeeds.
  auto book = open_stream(stream("", {}));
  ASSERT_TRUE(book) << book.error();
  EXPECT_TRUE((*book)->sheets().empty());
}

}  // namespace
