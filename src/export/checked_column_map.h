#pragma once
// The column map of the sheet of 序时账 or 辅助明细账 over the tables at hand, checked against
// the type's column table before any cell is written.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "export/templates.h"
#include "frame/frame.h"
#include "utils/core/sheet_types.h"

namespace app {

// The column map of the sheet of 序时账 or 辅助明细账 over `tables` (columns from the first table
// that has them). The error names the first column of the type's table, in its order, that the
// sheet needs and no table has; an optional column no table has is left out, so that its
// template column stays as the template has it.
std::expected<std::vector<templates::ColumnTarget>, std::string> checked_column_map(
    std::span<const frame::Frame* const> tables, utils::SheetType type);

}  // namespace app
