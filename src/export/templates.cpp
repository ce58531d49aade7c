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

ColumnMap column_map(SheetType type, BalanceLayout layout) {
  static const utils::PerTypeAndLayout<std::vector<ColumnTarget>> maps([](SheetType t, BalanceLayout l) {
    std::vector<ColumnTarget> map;
    for (const utils::ColumnRow& row : utils::sheet_columns(t).rows) {
      const utils::ColumnUse& use = row.in(l);
      if (use.role != utils::ColumnRole::None && use.target != 0) map.push_back({row.name, use.target});
    }
    return map;
  });
  return maps.of(type, layout);
}

}  // namespace templates
