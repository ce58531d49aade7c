/*
 * Tests workbook::is_date_format, which decides from a number format's id and code whether a
 * cell's number is a date. With an empty code, the built-in id alone decides, and id 164 with no
 * code is not a date. A non-empty code decides over the id, as id 14 with "0.00" and id 0 with
 * "yyyy/mm/dd" show. In a code, only unquoted, unescaped date or time letters count. Letters after
 * _ or *, and bracketed colours or conditions, do not.
 */
#include "workbook/formats.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
  uint32_t id;
  const char* code;
  bool date;
};

// The ids are sampled at the edges of each date group, e.g. 22 is a date and 23 is not, 36 is and
// 37 is not, 81 is and 82 is not.
TEST(DateFormat, BuiltInIdsWithoutCode) {
  const FormatCase cases[] = {
      {0, "", false},  {1, "", false},  {2, "", false},  {9, "", false},  {13, "", false}, {14, "", true},
      {17, "", true},  {22, "", true},  {23, "", false}, {26, "", false}, {27, "", true},  {31, "", true},
      {36, "", true},  {37, "", false}, {44, "", false}, {45, "", true},  {47, "", true},  {48, "", false},
      {49, "", false}, {50, "", true},  {58, "", true},  {59, "", false}, {71, "", true},  {81, "", true},
      {82, "", false}, {164, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(workbook::is_date_format(c.id, c.code), c.date) << c.id;
}

// Locale prefixes such as [$-409] and elapsed-time brackets such as [h] or [mm] still count as
// dates, but a locale prefix before General does not.
TEST(DateFormat, CustomCodes) {
  const FormatCase cases[] = {
      {164, "yyyy-mm-dd", true},
      {164, "yyyy\"年\"m\"月\"d\"日\"", true},
      {164, "yyyy年m月d日", true},
      {164, "h:mm AM/PM", true},
      {164, "[h]:mm:ss", true},
      {164, "[mm]:ss", true},
      {164, "[$-409]mmmm d, yyyy", true},
      {164, "[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", true},
      {164, "[$-804]aaaa", true},
      {164, "0.00", false},
      {164, "#,##0", false},
      {164, "#,##0.00_);[Red](#,##0.00)", false},
      {164, "0.00E+00", false},
      {164, "General", false},
      {164, "[$-409]General", false},
      {164, "@", false},
      {164, "\"Days: \"0", false},         // the d and y are quoted
      {164, "0\\d", false},                // escaped
      {164, "0_m", false},                 // width of an m, not a month
      {164, "*m0", false},                 // fill character
      {164, "[Red]0.00;[Blue]-0.00", false},
      {164, "[>=100]0;0.0", false},
      {164, "0;-0;;@\"m\"", false},
      {14, "0.00", false},                 // a declared code decides over the built-in id
      {0, "yyyy/mm/dd", true},
  };
  for (const auto& c : cases) EXPECT_EQ(workbook::is_date_format(c.id, c.code), c.date) << c.code;
}

}  // namespace
