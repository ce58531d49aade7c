#pragma once
// One cleaned table into one template sheet: the table's rows as cells by the sheet's column
// map, at most 500,000 rows a sheet; further rows go into clones of the untouched template sheet,
// registered in the workbook as "<name>-2", "<name>-3", ...

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/frame.h"
#include "export/templates.h"
#include "xlsx_surgery/package.h"

namespace app {

// Frame column name and 1-based target column (0: ignored).
using templates::ColumnMap;

inline constexpr size_t kRowsPerSheet = 500'000;

// Part number (1 = the template sheet) with the sheet rows marked "数据错误" in it.
using DataErrorReport = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;

std::expected<DataErrorReport, std::string> write_frame_sheets(xlsx_surgery::Package& package,
                                                               std::string_view sheet_name, const frame::Frame& table,
                                                               ColumnMap column_map);

// The same for rows that stay where they are: sheet row k is row (*order)[k] of the tables (all
// of one height; null: their own order), each column taken from the first table that has it.
std::expected<DataErrorReport, std::string> write_frame_sheets(xlsx_surgery::Package& package,
                                                               std::string_view sheet_name,
                                                               std::span<const frame::Frame* const> tables,
                                                               const std::vector<size_t>* order, ColumnMap column_map);

// The column of that name in the first table that has it; "找不到列“{}”" when none has.
std::expected<const frame::Column*, std::string> column_of(std::span<const frame::Frame* const> tables,
                                                           std::string_view name);

std::string part_sheet_name(std::string_view sheet_name, uint32_t part);

// "科目余额表-1的第5、9、12行。", "凭证表-2的第7、8、11...共25行。"; empty for an empty report.
std::string row_list_message(std::string_view sheet_name, const DataErrorReport& report);

}  // namespace app
