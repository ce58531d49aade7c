#pragma once
// The first step of every cleaning: the page's grid, column descriptors and clearing object
// become the working text frame, its amount columns already numbers. The only error
// given back is the missing-columns text; anything else wrong with the input throws
// GridConversionFailure, which the cleaning worker reports with its fixed text.

#include <cstdint>
#include <expected>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/frame.h"
#include "utils/mapping/columns_object.h"
#include "utils/core/sheet_types.h"
#include "utils/grid/grid.h"

namespace utils {

struct GridConversionFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `descriptors` is the `columns` argument: an array with one descriptor per cell of row 0.
// `required` names the columns the mapping must give; the columns named in `amounts` that the
// frame has go through normalize_amount_column (the cleanings pass the lists of their column
// table). The grid is consumed: the kept cells are copied once into the frame, then the grid is
// freed.
std::expected<frame::Frame, std::string> grid_to_frame(Grid grid, const nlohmann::json& descriptors,
                                                       const ClearingBalance& clearing,
                                                       std::span<const std::string_view> required,
                                                       std::span<const std::string_view> amounts);
// The same with the lists of the type's column table in that layout, as the cleanings call it.
std::expected<frame::Frame, std::string> grid_to_frame(Grid grid, const nlohmann::json& descriptors,
                                                       const ClearingBalance& clearing, SheetType type,
                                                       BalanceLayout layout = {});

// Replaces the named text column by its amounts as 64-bit floats rounded to 2 places (halves
// away from zero), same name and position. False when the frame has no such column; throws
// GridConversionFailure when the column is not text.
bool normalize_amount_column(frame::Frame& frame, std::string_view name);
// One amount text as normalize_amount_column reads it.
double normalize_amount(std::string_view text);
// Numeric in the Unicode sense (general category Nd, Nl or No): the characters an amount keeps
// and an account code must begin and end with. False for a negative (undecodable) value.
bool is_numeric_character(int32_t code_point);
// The value of a decimal digit of any script (general category Nd: "7", "７", "٧"); -1 for any
// other character.
int decimal_digit_value(int32_t code_point);

// Puts `column` into the frame under `name`: in place of the column of that name, else last.
// A one-row column is repeated to the frame's height; another wrong length throws
// GridConversionFailure.
void set_column(frame::Frame& frame, std::string name, frame::Column column);

// The keyword filter's pattern: "#" becomes "|"; a pattern RE2 refuses is escaped so that the
// whole text matches literally. Empty when `keywords` is empty (no filter).
std::string keyword_pattern(std::string_view keywords);

}  // namespace utils
