#pragma once
// The three import templates embedded in the program, the rule that picks one for a balance
// layout, and the column maps that say which cleaned column goes into which sheet column,
// taken from the column tables of the sheet types (utils/core/sheet_columns.h).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "frame/frame.h"
#include "utils/core/sheet_columns.h"
#include "utils/core/sheet_types.h"

namespace templates {

// "余额分借贷两列" and "余额以借贷列反应方向", compared byte for byte; every other text
// (the third layout "余额以正负反应借贷方向" among them) is the signed layout, so an export
// always has a template.
utils::BalanceLayout layout_of(std::string_view select_type);

// The macro-enabled template package of a layout (ZIP bytes).
std::span<const unsigned char> template_bytes(utils::BalanceLayout layout);

// Cleaned-table column name and 1-based target column of the sheet (1 is column A).
using ColumnTarget = utils::ColumnTarget;
using ColumnMap = std::span<const ColumnTarget>;

// The columns of the type's table that its template sheet (sheet_columns(type).target_sheet)
// gets in that layout, in the table's order; the optional ones among them.
ColumnMap column_map(utils::SheetType type, utils::BalanceLayout layout);
// The same for the tables the sheet is written from: an optional column none of them has is left
// out, so that its template column stays as the template has it.
std::vector<ColumnTarget> column_map(utils::SheetType type, utils::BalanceLayout layout,
                                     std::span<const frame::Frame* const> tables);
std::vector<ColumnTarget> column_map(utils::SheetType type, utils::BalanceLayout layout, const frame::Frame& table);

}  // namespace templates
