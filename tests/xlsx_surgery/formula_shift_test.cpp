#include <gtest/gtest.h>

#include "xlsx_surgery/formula_shift.h"

namespace {

using xlsx_surgery::shift_formula_rows;

TEST(ShiftFormulaRows, MovesRelativeRowsOnly) {
  const struct {
    const char* formula;
    uint32_t from, to;
    const char* expected;
  } cases[] = {
      {"A5+$B5+C$5+$D$5", 5, 8, "A8+$B8+C$5+$D$5"},
      {"SUM(A5:C5)", 5, 8, "SUM(A8:C8)"},
      {"LOG10(A5)", 5, 8, "LOG10(A8)"},           // a function name is no reference
      {"Sheet2!A5", 5, 8, "Sheet2!A8"},
      {"'Data 1'!B5", 5, 8, "'Data 1'!B8"},
      {"凭证表!B5&\"B5\"", 5, 8, "凭证表!B8&\"B5\""},  // quoted text stays
      {"\"it's \"&B5", 5, 8, "\"it's \"&B8"},      // an apostrophe inside double quotes
      {"ABCD5+XFD5", 5, 8, "ABCD5+XFD8"},         // four letters: a name
      {"A05", 5, 8, "A8"},
      {"_A5+x.B5", 5, 8, "_A8+x.B8"},
      {"5:5+A:A+SUM(B:B)", 5, 8, "5:5+A:A+SUM(B:B)"},
      {"IF(a5>0,b5,0)", 5, 8, "IF(a8>0,b8,0)"},    // lower case letters count
      {"A10-B9", 10, 7, "A7-B6"},                   // moving up
      {"$$A5", 5, 6, "$$A6"},
      {"B2+A1", 5, 3, "#REF!+#REF!"},               // moved off the sheet
      {"A5+A5", 5, 5, "A5+A5"},
  };
  for (const auto& c : cases) EXPECT_EQ(shift_formula_rows(c.formula, c.from, c.to), c.expected) << c.formula;
}

TEST(ShiftFormulaRows, EqualRowsGiveTheInputUnchanged) {
  for (const char* formula : {"A05", "B2+A1", "ABC1!A5", "\"unclosed"}) EXPECT_EQ(shift_formula_rows(formula, 9, 9), formula);
}

}  // namespace
