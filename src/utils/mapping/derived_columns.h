#pragma once
// What the mapping page's submission did with its grid before the cleaning call, done here on
// a copy of the held sheet: the duplicate-code check and the columns a sheet type derives.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/mapping/columns_object.h"
#include "utils/grid/grid.h"
#include "utils/core/sheet_types.h"

namespace utils {

// Whether a row of the kept range that no keyword exempts repeats the code (typed as the page
// typed it: the number 1001 and the text "1001" differ) of another row of that range.
bool has_duplicate_codes(const Grid& grid, int64_t code_index, const ClearingBalance& clearing);

// A 科目余额表 mapping without a 借贷方向 column, which then takes the direction table.
bool lacks_direction_column(const nlohmann::json& columns);

struct DerivedSheet {
  Grid grid;
  nlohmann::json columns;
};

// The grid and descriptors the cleaning takes: for 科目余额表 the direction column (when
// lacking, from `direction_rows` [{first_num, borrowing}]), for 序时账 and 辅助明细账 the date
// columns (with the carry-down on 序时账), for 辅助科目余额表 and 辅助明细账 the account-type
// columns, for 序时账 and 辅助明细账 the voucher type. The error is the message the page shows.
// Rows are derived in blocks of `block_rows` on the pool (0: the usual size).
std::expected<DerivedSheet, std::string> derive_columns(const Grid& held, nlohmann::json columns,
                                                        const ClearingBalance& clearing, SheetType type,
                                                        const nlohmann::json& direction_rows, size_t block_rows = 0);

}  // namespace utils
