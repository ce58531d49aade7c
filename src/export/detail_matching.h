#pragma once
// Gives each auxiliary-detail row the line number 编号 of its journal line (same 比较), drops
// the rows that find none, orders the rest like the journal and writes 核算项目明细表-1; and
// what that sheet shares with 凭证表-1: the voucher order and the checked column map.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/frame.h"
#include "export/frame_sheets.h"
#include "export/templates.h"
#include "utils/core/sheet_types.h"
#include "xlsx_surgery/package.h"

namespace app {

// The export's voucher order (month, type, number, then 编号) of the rows of `tables` (columns
// from the first table that has them), as row indices; only `rows` (in their order) when given.
// The tables' rows are not moved: only the sort columns are copied.
std::expected<std::vector<size_t>, std::string> voucher_order(std::span<const frame::Frame* const> tables,
                                                              const std::vector<size_t>* rows = nullptr);

// 比较 and 编号 of the journal in that order, first row of each 比较.
std::expected<frame::Frame, std::string> build_journal_lookup(const frame::Frame& journal,
                                                              const std::vector<size_t>& order);

// The column map of the sheet of 序时账 or 辅助明细账 over `tables` (columns from the first table
// that has them). The error names the first column of the type's table, in its order, that the
// sheet needs and no table has; an optional column no table has is left out, so that its
// template column stays as the template has it.
std::expected<std::vector<templates::ColumnTarget>, std::string> checked_column_map(
    std::span<const frame::Frame* const> tables, utils::SheetType type);

// Writes 核算项目明细表-1 from `detail`, the stacked detail, and the journal's `lookup`; a detail
// without rows writes nothing. `progress` is given the texts to show on the way; the error is the
// text the export stops with.
std::expected<DataErrorReport, std::string> write_detail_sheet(xlsx_surgery::Package& package,
                                                               const frame::Frame& detail, const frame::Frame& lookup,
                                                               const std::function<void(std::string_view)>& progress);

}  // namespace app
