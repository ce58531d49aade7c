#pragma once
// The balance table's cleaning: numeric codes only, one row per code sorted by code, every
// direction "借" or "贷", balances as numbers, exactly the columns the export reads.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "frame/frame.h"
#include "utils/mapping/columns_object.h"
#include "utils/core/event_sink.h"
#include "utils/grid/grid.h"
#include "utils/core/cleaning_worker.h"

namespace utils {

// Thread body of cleaning_balance: warnings, then the table into balance_store and
// cleaned_balance; or balance_error. Never throws.
void clean_balance_worker(EventSink& sink, Grid data, nlohmann::json columns, ClearingBalance clearing,
                          std::string select_type);

// The pipeline; throws on an unexpected failure (the worker's guard turns it into its text).
std::expected<CleanResult, std::string> clean_balance_table(Grid data, const nlohmann::json& columns,
                                                            const ClearingBalance& clearing,
                                                            std::string_view select_type);

// First and last characters both Unicode numeric (Nd, Nl, No); false for the empty text.
bool is_numeric_code(std::string_view code);

// Completes the named direction column from the nearest ancestor code that has (or got) a
// direction, else from the code's first digit (2, 3, 4, 6, 8 give "贷", anything else "借").
// The frame must have a 科目编号 column and the named column (text), else it throws
// GridConversionFailure. One hash look-up per prefix of each code to fill, not a scan of all rows.
void fill_direction_column(frame::Frame& frame, std::string_view name);

}  // namespace utils
