#include "export/templates.h"

#include <vector>

#include "embedded/template_direction_column.h"
#include "embedded/template_signed.h"
#include "embedded/template_two_column.h"
#include "utils/core/sheet_columns.h"

namespace templates {

using utils::BalanceLayout;
using utils::SheetType;

BalanceLayout layout_of(std::string_view select_type) {
  if (select_type == utils::kTwoColumnsLayout) return BalanceLayout::TwoColumns;
  if (select_type == utils::kDirectionColumnLayout) return BalanceLayout::DirectionColumn;
  return BalanceLayout::Signed;
}

std::span<const unsigned char> template_bytes(BalanceLayout layout) {
  switch (layout) {
    case BalanceLayout::TwoColumns: return template_two_column();
    case BalanceLayout::DirectionColumn: return template_direction_column();
    case BalanceLayout::Signed: break;
  }
  return template_signed();
}

ColumnMap column_map(SheetType type, BalanceLayout layout) { return utils::column_targets(type, layout); }

std::vector<ColumnTarget> column_map(SheetType type, BalanceLayout layout, const frame::Frame& table) {
  std::vector<ColumnTarget> map;
  for (const ColumnTarget& target : column_map(type, layout)) {
    if (table.has(target.column) || !utils::is_optional(type, layout, target.column)) map.push_back(target);
  }
  return map;
}

}  // namespace templates
