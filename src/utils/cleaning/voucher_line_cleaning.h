#pragma once
// The 序时账 and 辅助明细账 cleanings: the mapped grid becomes a table sorted by month, voucher
// type and number, with the line numbers of 序时账 (编号) and the match key (比较) that the
// export uses to attach 辅助明细账 lines to 序时账 lines.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "frame/frame.h"
#include "utils/mapping/columns_object.h"
#include "utils/core/event_sink.h"
#include "utils/grid/grid.h"

namespace utils {

// Thread bodies of cleaning_chronological and cleaning_subsidiary: the table into its store
// under `file_path` and the success event, or the error event. Never throw.
void clean_chronological_worker(EventSink& sink, Grid data, nlohmann::json columns, ClearingBalance clearing,
                                std::string file_path);
void clean_subsidiary_worker(EventSink& sink, Grid data, nlohmann::json columns, ClearingBalance clearing,
                             std::string file_path);

// The pipelines; they throw on an unexpected failure (the worker's guard turns it into its text).
std::expected<frame::Frame, std::string> clean_chronological_table(Grid data, const nlohmann::json& columns,
                                                                   const ClearingBalance& clearing);
std::expected<frame::Frame, std::string> clean_subsidiary_table(Grid data, const nlohmann::json& columns,
                                                                const ClearingBalance& clearing);

// From the working frame that grid_to_frame gave (with the required columns) to the table
// that is stored, with the columns of the table (sheet_columns.h) in its order. An error is the frame library's text from add_num_columns; a broken
// invariant (a required column absent) throws.
std::expected<frame::Frame, std::string> clean_chronological_frame(frame::Frame working);
std::expected<frame::Frame, std::string> clean_subsidiary_frame(frame::Frame working);

}  // namespace utils
