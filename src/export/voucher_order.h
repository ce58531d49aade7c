#pragma once
// The export's order of voucher lines: month, voucher type, voucher number, then 编号, over
// tables whose rows stay where they are.

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "frame/frame.h"

namespace app {

// The export's voucher order (month, type, number, then 编号) of the rows of `tables` (columns
// from the first table that has them), as row indices; only `rows` (in their order) when given.
// The tables' rows are not moved: only the sort columns are copied.
std::expected<std::vector<size_t>, std::string> voucher_order(std::span<const frame::Frame* const> tables,
                                                              const std::vector<size_t>* rows = nullptr);

}  // namespace app
