/*
 * Converts between 1-based column numbers and their letter names, and builds A1 names from a
 * 0-based row and column.
 */
#include "text/cell_refs.h"

namespace text {

std::string column_letters(uint32_t column) {
  std::string letters;
  while (column != 0) {
    // Bijective base 26: decrementing first makes 26 give "Z" rather than a two-letter name. For
    // 28, 27 % 26 gives 'B', 27 / 26 leaves 1, which gives 'A', so the result is "AB".
    --column;
    letters.insert(letters.begin(), static_cast<char>('A' + column % 26));
    column /= 26;
  }
  return letters;
}

uint32_t column_number(std::string_view letters) {
  uint32_t value = 0;
  for (const char c : letters) value = value * 26 + static_cast<uint8_t>(static_cast<uint8_t>(c) - 64);
  return value;
}

std::string cell_name(uint32_t row, uint32_t col) {
  std::string name = column_letters(col + 1);
  name += std::to_string(uint64_t{row} + 1);
  return name;
}

}  // namespace text
