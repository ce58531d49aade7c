/*
 * Picks one of three balance layouts from a layout selection text, returns the embedded template
 * bytes for a layout, and builds column maps from the sheet-column tables in utils. The
 * table-aware overloads narrow the full map to the targets a sheet is written with, and the
 * single-table form wraps the span form.
 */
#include "export/templates.h"

#include <algorithm>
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
    // Signed leaves the switch so that it, and any value outside the enum, falls through to the
    // signed template.
    case BalanceLayout::Signed: break;
  }
  return template_signed();
}

ColumnMap column_map(SheetType type, BalanceLayout layout) { return utils::column_targets(type, layout); }

std::vector<ColumnTarget> column_map(SheetType type, BalanceLayout layout, std::span<const frame::Frame* const> tables) {
  std::vector<ColumnTarget> map;
  for (const ColumnTarget& target : column_map(type, layout)) {
    // A target is kept when it is required, or when at least one given table has its column; with
    // no tables, every optional target is dropped.
    if (!utils::is_optional(type, layout, target.column) ||
        std::ranges::any_of(tables, [&](const frame::Frame* table) { return table->has(target.column); })) {
      map.push_back(target);
    }
  }
  return map;
}

std::vector<ColumnTarget> column_map(SheetType type, BalanceLayout layout, const frame::Frame& table) {
  const frame::Frame* const tables[] = {&table};
  return column_map(type, layout, tables);
}

}  // namespace templates
