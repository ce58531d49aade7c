// The month of a posting date, against the regular expression the rule is written as.

#include "utils/mapping/dates.h"

#include <cstdint>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(MonthOf, MonthSearchReadsWhatTheRegularExpressionReads) {
  const std::regex re(R"((\d{4})[-/]?(\d{2})[-/]?(\d{2}))", std::regex::ECMAScript);
  const std::string pieces[] = {"2022", "20", "-", "/", "03", "3", "15", "1", "x", " ", ".", "2022-03-15", "年"};
  uint64_t seed = 7;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (int k = 0; k < 1 + i % 7; ++k) {
      // A fixed-seed linear congruential step (modulus 2^31) picks each piece, so the 5000 texts
      // of 1 to 7 pieces come out identical on every run.
      seed = (seed * 1103515245 + 12345) % 2147483648;
      text += pieces[seed % std::size(pieces)];
    }
    std::smatch match;
    const bool found = std::regex_search(text, match, re);
    const auto month = utils::month_of(text);
    ASSERT_EQ(month.has_value(), found) << text;
    if (found) {
      // Group 2 of the search is the month, and comparing it as text keeps a leading zero such as
      // "03".
      ASSERT_EQ(std::string(*month), match[2].str()) << text;
    }
  }
}

}  // namespace
