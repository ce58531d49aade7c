#pragma once
// Small text helpers shared by the sheet scanner and the expat-read parts.

#include <cstdint>
#include <string>
#include <string_view>

namespace workbook {

// Appends `text` with the five predefined entities and character references replaced.
// Returns false on an unknown or malformed reference (no other entity is ever expanded).
bool append_unescaped_xml(std::string& out, std::string_view text);

// Replaces the format's _xHHHH_ escapes (UTF-16 code units, surrogate pairs joined) in place;
// _x005F_ stands for a literal underscore.
void decode_x_escapes(std::string& text);

// "B12" -> row 11, column 1 (0-based). False when `ref` is not a cell reference or lies beyond
// the sheet's limits (1,048,576 rows, 16,384 columns).
bool parse_cell_ref(std::string_view ref, uint32_t& row, uint32_t& col);

inline constexpr uint32_t kMaxRows = 1'048'576;
inline constexpr uint32_t kMaxCols = 16'384;

}  // namespace workbook
