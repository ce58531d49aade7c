#pragma once
// Gives each auxiliary-detail row the line number 编号 of its journal line (same 比较), drops
// the rows that find none, orders the rest like the journal and writes 核算项目明细表-1.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "export/frame_sheets.h"
#include "utils/core/event_sink.h"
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

enum class DetailOutcome { Written, Skipped, Stopped };

// `detail` is the stacked detail. Sends its own progress texts; Stopped has sent write_error.
DetailOutcome write_detail_sheet(utils::EventSink& window, xlsx_surgery::Package& package, const frame::Frame& detail,
                                 const frame::Frame& lookup, ColumnMap column_map, std::string& warnings);

}  // namespace app
