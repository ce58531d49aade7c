// What every cleaning stores, held against its column table: the columns of the table in its
// order, each holding the kind of value its row names.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cleaning_fixtures.h"
#include "utils/cleaning/auxiliary_cleaning.h"
#include "utils/cleaning/balance_cleaning.h"
#include "utils/cleaning/voucher_line_cleaning.h"
#include "utils/core/sheet_columns.h"

using cleaning_fixtures::descriptors;
using cleaning_fixtures::skip_header;
using nlohmann::json;
using utils::BalanceLayout;
using utils::SheetType;
using utils::ValueKind;

namespace {

// A cell every column of that name accepts; amounts are written as a sheet shows them.
json cell_for(std::string_view name) {
  if (name == "科目编号") return "1001";
  if (name == "借贷方向" || name == "期初方向" || name == "期末方向") return "借";
  if (name == "记账时间") return "2024-01-05";
  if (name == "会计年") return "2024";
  if (name == "会计月" || name == "凭证编号") return "1";
  return "1,234.5";
}

// The cleaning of `type` over a header of `titles` and one row; the stored table or the error.
std::expected<frame::Frame, std::string> clean(SheetType type, BalanceLayout layout,
                                               const std::vector<std::string>& titles) {
  json row = json::array();
  for (const auto& title : titles) row.push_back(cell_for(title));
  utils::Grid grid = cleaning_fixtures::grid_of(json::array({titles, row}));
  const json columns = descriptors(titles);
  const std::string select_type(utils::layout_text(layout));
  switch (type) {
    case SheetType::Balance: {
      auto result = utils::clean_balance_table(std::move(grid), columns, skip_header(), select_type);
      if (!result) return std::unexpected(result.error());
      return std::move(result->table);
    }
    case SheetType::Chronological: return utils::clean_chronological_table(std::move(grid), columns, skip_header());
    case SheetType::Auxiliary:
      return utils::clean_auxiliary_table(std::move(grid), columns, skip_header(), select_type);
    case SheetType::Subsidiary: return utils::clean_subsidiary_table(std::move(grid), columns, skip_header());
  }
  return std::unexpected("no such type");
}

frame::DType dtype_of(ValueKind kind) {
  switch (kind) {
    case ValueKind::Text: return frame::DType::Text;
    case ValueKind::Amount: return frame::DType::F64;
    case ValueKind::Integer: return frame::DType::I32;
  }
  return frame::DType::Text;
}

}  // namespace

TEST(StoredTables, HoldTheColumnsOfTheTableWithTheKindsItNames) {
  for (SheetType type : utils::kSheetTypes) {
    for (BalanceLayout layout : utils::kBalanceLayouts) {
      SCOPED_TRACE(std::string(utils::sheet_type_text(type)) + " " + std::string(utils::layout_text(layout)));
      const auto mapped = utils::mapped_columns(type, layout);
      auto table = clean(type, layout, std::vector<std::string>(mapped.begin(), mapped.end()));
      ASSERT_TRUE(table) << table.error();
      const auto stored = utils::stored_columns(type, layout);
      EXPECT_EQ(table->names(), std::vector<std::string>(stored.begin(), stored.end()));
      for (const utils::ColumnRow& row : utils::sheet_columns(type).rows) {
        const frame::Column* column = table->find(row.name);
        if (column == nullptr) continue;
        EXPECT_EQ(column->type(), dtype_of(row.kind)) << row.name;
        // A mapped amount is the number its text stands for.
        if (row.kind == ValueKind::Amount && std::ranges::find(mapped, row.name) != mapped.end()) {
          EXPECT_EQ(column->f64s().at(0), 1234.5) << row.name;
        }
      }
    }
  }
}
