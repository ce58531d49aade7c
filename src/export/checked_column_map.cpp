#include "export/checked_column_map.h"

#include "export/frame_sheets.h"
#include "utils/core/sheet_columns.h"

namespace app {

std::expected<std::vector<templates::ColumnTarget>, std::string> checked_column_map(
    std::span<const frame::Frame* const> tables, utils::SheetType type) {
  using utils::ColumnRole;
  // The tables of 序时账 and 辅助明细账 are the same in every layout.
  for (const utils::ColumnRow& row : utils::sheet_columns(type).rows) {
    const utils::ColumnUse& use = row.in({});
    // The required columns, and those the sheet gets that no mapping leaves out.
    const bool needed = use.role == ColumnRole::Required ||
                        (use.target != 0 && (use.role == ColumnRole::Made || use.role == ColumnRole::Joined));
    if (!needed) continue;
    if (auto column = column_of(tables, row.name); !column) return std::unexpected(column.error());
  }
  // Every column the sheet gets but an optional one is present now.
  return templates::column_map(type, {}, tables);
}

}  // namespace app
