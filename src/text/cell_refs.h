#pragma once
// Cell references as the spreadsheet writes them: column letters and A1 names, shared by the
// readers (messages naming a cell) and the package writer (cell references in sheet XML).

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// 1 -> "A", 27 -> "AA", 16384 -> "XFD"; 0 -> "".
std::string column_letters(uint32_t column);
// "A" -> 1, "XFD" -> 16384; wraps on overflow and does not validate.
uint32_t column_number(std::string_view letters);
// "B12" for row 11, column 1 (0-based).
std::string cell_name(uint32_t row, uint32_t col);

}  // namespace text
