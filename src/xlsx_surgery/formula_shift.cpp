/*
 * Rewrites a formula's text so that the relative row numbers of its A1-style references follow a
 * row that moved. It makes one left-to-right pass over the bytes and copies everything else
 * unchanged. Quoted strings and quoted sheet names are copied as they stand. A candidate reference
 * is at most three letters, then digits, each part optionally preceded by "$". It must not start
 * right after a letter or digit, and must not end before "!" or "(".
 */
#include "xlsx_surgery/formula_shift.h"

#include <charconv>

namespace xlsx_surgery {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Works on bytes: every byte of a multi-byte UTF-8 character is >= 0x80, so none of them is taken
// for a letter, digit, quote or "$", which makes this the same walk as one over characters.
std::string shift_formula_rows(std::string_view formula, uint32_t from_row, uint32_t to_row) {
  if (from_row == to_row) return std::string(formula);
  // A signed 64-bit difference: both rows fit, so the subtraction cannot overflow, and a move
  // upwards gives a negative distance.
  const int64_t distance = static_cast<int64_t>(to_row) - static_cast<int64_t>(from_row);
  std::string out;
  out.reserve(formula.size() + 8);
  bool in_double = false, in_single = false;
  const size_t n = formula.size();
  size_t i = 0;
  while (i < n) {
    const char c = formula[i];
    if (c == '"' && !in_single) {
      in_double = !in_double;
      out += c, ++i;
      continue;
    }
    if (c == '\'' && !in_double) {
      in_single = !in_single;
      out += c, ++i;
      continue;
    }
    if (in_double || in_single) {
      out += c, ++i;
      continue;
    }
    const bool may_start = (is_letter(c) || c == '$') && (i == 0 || !(is_letter(formula[i - 1]) || is_digit(formula[i - 1])));
    if (!may_start) {
      out += c, ++i;
      continue;
    }
    size_t j = i;
    if (formula[j] == '$') ++j;
    const size_t column_begin = j;
    while (j < n && j - column_begin < 3 && is_letter(formula[j])) ++j;
    const size_t column_end = j;
    bool absolute_row = false;
    if (j < n && formula[j] == '$') absolute_row = true, ++j;
    const size_t row_begin = j;
    while (j < n && is_digit(formula[j])) ++j;
    const size_t row_end = j;
    // In "LOG10(" the column LOG and row 10 are found, but the "(" rejects them. In "ABCD5" a
    // fourth letter follows three, so only "A" is copied, and the next bytes cannot start a token
    // because a letter precedes them.
    const bool is_reference = column_end > column_begin && row_end > row_begin &&
                              !(column_end - column_begin == 3 && column_end < n && is_letter(formula[column_end])) &&
                              !(row_end < n && (formula[row_end] == '!' || formula[row_end] == '('));
    if (!is_reference) {
      out += c, ++i;
      continue;
    }
    if (absolute_row) {
      out.append(formula, i, row_end - i);
    } else {
      int64_t row = 0;
      const auto parsed = std::from_chars(formula.data() + row_begin, formula.data() + row_end, row);
      if (parsed.ec != std::errc()) row = 0;
      int64_t moved;
      // Moving A2 from row 5 to row 3 gives row 0, so the whole reference, column included,
      // becomes "#REF!".
      if (__builtin_add_overflow(row, distance, &moved) || moved < 1) {
        // Moved off the sheet: the mark a spreadsheet gives such a reference.
        out += "#REF!";
      } else {
        out.append(formula, i, row_begin - i);
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, moved);
        out.append(digits, written.ptr);
      }
    }
    i = row_end;
  }
  return out;
}

}  // namespace xlsx_surgery
