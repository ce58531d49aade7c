#pragma once
// Matching 辅助明细账 to 序时账: each 辅助明细账 row gets the line number 编号 of its 序时账
// line (same 比较), the rows that find none are dropped, the rest ordered like 序时账 and
// written into 核算项目明细表-1.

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

// 比较 and 编号 of 序时账 in that order, first row of each 比较.
std::expected<frame::Frame, std::string> build_chronological_lookup(const frame::Frame& chronological,
                                                                    const std::vector<size_t>& order);

// Writes 核算项目明细表-1 from `subsidiary`, the stacked 辅助明细账, and 序时账's `lookup`; a 辅助明细账
// without rows writes nothing. `progress` is given the texts to show on the way; the error is the
// text the export stops with.
std::expected<DataErrorReport, std::string> write_subsidiary_sheet(xlsx_surgery::Package& package,
                                                                   const frame::Frame& subsidiary,
                                                                   const frame::Frame& lookup,
                                                                   const std::function<void(std::string_view)>& progress);

}  // namespace app
