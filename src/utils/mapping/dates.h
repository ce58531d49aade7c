#pragma once
// The journal's posting-date rule: where the month of 会计月 is read from a 记账时间 text.
// The page's submit does no date work of its own; the derived columns call this.

#include <optional>
#include <string_view>

namespace utils {

// The month of the first /(\d{4})[-/]?(\d{2})[-/]?(\d{2})/ in the text (ASCII digits): at each
// start the match is fixed (a separator is taken where one stands), so the first start that
// fits gives the month.
std::optional<std::string_view> month_of(std::string_view text);

}  // namespace utils
