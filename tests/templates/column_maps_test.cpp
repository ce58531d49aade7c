// The template choice and the column maps, checked against the generated templates themselves:
// every map sends a column to the sheet column whose header is that column's name, and never
// into a formula column.

#include <gtest/gtest.h>

#include <set>

#include "template_facts.h"
#include "export/templates.h"
#include "utils/core/sheet_columns.h"
#include "xlsx_surgery/package.h"
#include "xlsx_surgery/row_writer.h"

namespace template_test {
namespace {

using utils::BalanceLayout;
using utils::SheetType;

TEST(LayoutOf, OnlyTheFirstTwoLayoutTextsMatchByteForByte) {
  struct Case {
    std::string text;
    BalanceLayout layout;
  } cases[] = {
      {"余额分借贷两列", BalanceLayout::TwoColumns},
      {"余额以借贷列反应方向", BalanceLayout::DirectionColumn},
      {"余额以正负反应借贷方向", BalanceLayout::Signed},
      {"", BalanceLayout::Signed},
      {"余额分借贷两列 ", BalanceLayout::Signed},
      {" 余额以借贷列反应方向", BalanceLayout::Signed},
      {std::string("余额分借贷两列\0", 22), BalanceLayout::Signed},
      {"余额分借贷", BalanceLayout::Signed},
      {"two_column", BalanceLayout::Signed},
  };
  for (const auto& c : cases) EXPECT_EQ(templates::layout_of(c.text), c.layout) << "'" << c.text << "'";
}

TEST(TemplateBytes, EachLayoutHasItsOwnPackage) {
  std::set<std::string> packages;
  for (BalanceLayout layout : kLayouts) {
    std::string bytes = as_string(templates::template_bytes(layout));
    EXPECT_TRUE(bytes.starts_with("PK\x03\x04")) << layout_name(layout);
    packages.insert(bytes);
  }
  EXPECT_EQ(packages.size(), 3u);
}

struct SheetMap {
  std::string_view sheet;
  templates::ColumnMap map;
};

std::vector<SheetMap> maps_of(BalanceLayout layout) {
  std::vector<SheetMap> maps;
  for (SheetType type : utils::kSheetTypes) {
    maps.push_back({utils::sheet_columns(type).target_sheet, templates::column_map(type, layout)});
  }
  return maps;
}

std::string letters(uint32_t n) {
  std::string s;
  for (; n; n = (n - 1) / 26) s.insert(s.begin(), char('A' + (n - 1) % 26));
  return s;
}

class ColumnMapTest : public ::testing::TestWithParam<BalanceLayout> {};

TEST_P(ColumnMapTest, EveryTargetIsTheHeaderOfThatNameAndNoFormulaColumn) {
  const json& f = template_facts(GetParam());
  for (const auto& [sheet, map] : maps_of(GetParam())) {
    const json& s = f["sheets"][std::string(sheet)];
    std::vector<std::string> header = s["headers"];
    std::set<uint32_t> seen;
    for (const auto& [column, number] : map) {
      SCOPED_TRACE(std::string(sheet) + " " + std::string(column));
      ASSERT_GE(number, 1u);
      ASSERT_LE(number, header.size());
      EXPECT_EQ(header[number - 1], column);
      EXPECT_FALSE(s["formulas"].contains(letters(number))) << "the row writer refuses formula cells";
      EXPECT_TRUE(seen.insert(number).second) << "two map entries for one column";
    }
  }
}

// The row writer accepts every map on its template: rows written in place and rows appended
// after the last template row alike.
TEST_P(ColumnMapTest, RowWriterFillsEveryMappedColumn) {
  auto package = xlsx_surgery::read_package(as_string(templates::template_bytes(GetParam())));
  ASSERT_TRUE(package) << package.error();
  for (const auto& [sheet, map] : maps_of(GetParam())) {
    const int last = template_facts(GetParam())["sheets"][std::string(sheet)]["max_row"];
    xlsx_surgery::DataRow row;
    for (const auto& [column, number] : map) row.push_back({number, xlsx_surgery::Text{std::string(column)}});
    std::vector<xlsx_surgery::DataRow> rows(static_cast<size_t>(last - 4 + 2), row);
    auto errors = xlsx_surgery::write_sheet_rows(*package, sheet, rows);
    ASSERT_TRUE(errors) << sheet << ": " << errors.error();
    EXPECT_TRUE(errors->empty()) << sheet;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ColumnMapTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(layout_name(info.param)); });

std::set<std::string_view> names(templates::ColumnMap map) {
  std::set<std::string_view> out;
  for (const auto& [column, _] : map) out.insert(column);
  return out;
}

TEST(ColumnMaps, LayoutSpecificColumnsGoOnlyWhereTheirLayoutHasThem) {
  // The signed auxiliary balance has a direction header (G) that no signed map fills.
  EXPECT_FALSE(names(templates::column_map(SheetType::Auxiliary, BalanceLayout::Signed)).contains("借贷方向"));
  EXPECT_TRUE(names(templates::column_map(SheetType::Auxiliary, BalanceLayout::TwoColumns)).contains("借贷方向"));
  // The direction-column auxiliary balance derives its 期初数 and 期末数 by formula.
  auto direction = names(templates::column_map(SheetType::Auxiliary, BalanceLayout::DirectionColumn));
  EXPECT_FALSE(direction.contains("期初数"));
  EXPECT_FALSE(direction.contains("期末数"));
  EXPECT_TRUE(direction.contains("期初方向"));
  // 会计年 and 会计月 are formulas of the journal sheets, never written.
  for (SheetType type : {SheetType::Chronological, SheetType::Subsidiary}) {
    const templates::ColumnMap map = templates::column_map(type, BalanceLayout::Signed);
    EXPECT_FALSE(names(map).contains("会计年"));
    EXPECT_FALSE(names(map).contains("会计月"));
    EXPECT_TRUE(names(map).contains("编号"));
  }
  // Balance maps of different layouts differ in their amount columns.
  EXPECT_TRUE(names(templates::column_map(SheetType::Balance, BalanceLayout::TwoColumns)).contains("期初余额借方数"));
  EXPECT_TRUE(names(templates::column_map(SheetType::Balance, BalanceLayout::DirectionColumn)).contains("期初方向"));
  EXPECT_TRUE(names(templates::column_map(SheetType::Balance, BalanceLayout::Signed)).contains("期初数"));
}

}  // namespace
}  // namespace template_test
