#pragma once
// The auxiliary-balance (辅助科目余额表) cleaning: leaf accounts only, sorted by code, the
// direction and debit/credit balance columns the layout lacks derived, exactly the columns the
// export writes.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/frame.h"
#include "utils/mapping/columns_object.h"
#include "utils/core/event_sink.h"
#include "utils/grid/grid.h"
#include "utils/core/sheet_types.h"

namespace utils {

// Thread body of cleaning_auxiliary: the table into auxiliary_store under `file_path` and
// cleaned_auxiliary, or auxiliary_error. Never throws.
void clean_auxiliary_worker(EventSink& sink, Grid data, nlohmann::json columns, ClearingBalance clearing,
                            std::string select_type, std::string file_path);

// The pipeline; throws on an unexpected failure (the worker's guard turns it into its text).
std::expected<frame::Frame, std::string> clean_auxiliary_table(Grid data, const nlohmann::json& columns,
                                                               const ClearingBalance& clearing,
                                                               std::string_view select_type);
// The steps after grid_to_frame, on its working frame.
frame::Frame clean_auxiliary_frame(frame::Frame working, BalanceLayout layout);

// The values of a 64-bit float column; throws when it is absent or of another type.
const std::vector<double>& column_as_f64(const frame::Frame& frame, std::string_view name);

struct DebitCredit {
  std::vector<double> debit;
  std::vector<double> credit;
};
// Each amount goes to the credit side when its direction is exactly "贷", else to the debit
// side; the other side gets 0. As long as the shorter input.
DebitCredit split_by_direction(std::span<const std::string_view> directions, std::span<const double> amounts);

}  // namespace utils
