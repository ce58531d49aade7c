/*
 * Finds a month inside free text by scanning for eight ASCII digits in year-month-day order, with
 * each separator optional.
 */
#include "utils/mapping/dates.h"

namespace utils {

std::optional<std::string_view> month_of(std::string_view text) {
  const auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  const auto separator = [&](size_t i) { return i < text.size() && (text[i] == '-' || text[i] == '/'); };
  // Eight bytes is the shortest match, all digits without separators. A failed start moves one
  // byte on, so "2023/5/17, 2024-06-01" yields "06", a view into `text`.
  for (size_t start = 0; start + 8 <= text.size(); ++start) {
    if (!(digit(start) && digit(start + 1) && digit(start + 2) && digit(start + 3))) continue;
    size_t p = start + 4;
    if (separator(p)) ++p;
    if (!(digit(p) && digit(p + 1))) continue;
    const size_t month = p;
    p += 2;
    if (separator(p)) ++p;
    if (digit(p) && digit(p + 1)) return text.substr(month, 2);
  }
  return std::nullopt;
}

}  // namespace utils
