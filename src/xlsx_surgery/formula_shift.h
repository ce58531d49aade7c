#pragma once
// Moving the relative row references of a formula text to another row.

#include <cstdint>
#include <string>
#include <string_view>

namespace xlsx_surgery {

// Every relative row reference moved by (to_row - from_row): A5+$B5+C$5 from 5 to 8 gives
// A8+$B8+C$5. Quoted text, function names, names of four or more letters, A:A and 5:5 stay.
std::string shift_formula_rows(std::string_view formula, uint32_t from_row, uint32_t to_row);

}  // namespace xlsx_surgery
