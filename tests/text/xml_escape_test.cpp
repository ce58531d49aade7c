// Text for XML text nodes as the package writer emits it.

#include "text/xml_escape.h"

#include <gtest/gtest.h>

namespace text {
namespace {

std::string escape_xml_text(std::string_view text) {
  std::string out;
  append_xml_escaped(out, text);
  return out;
}

TEST(EscapeXmlText, EntitiesAndSpreadsheetEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"a<b & c>d", "a&lt;b &amp; c&gt;d"},
      {"\"quoted\" 'x'", "\"quoted\" 'x'"},
      {"&lt;", "&amp;lt;"},
      {"摘要\t第1行\n第2行", "摘要\t第1行\n第2行"},            // allowed as they are
      {std::string("a\0b", 3), "a_x0000_b"},
      {"\x0B\x0C\x1F", "_x000B__x000C__x001F_"},
      {"a\r\nb", "a_x000D_\nb"},                               // CR would be read back as LF
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "_xFFFE__xFFFF_"},
      {"_x000B_", "_x005F_x000B_"},                            // a literal escape reads back unchanged
      {"_x00aF_ _x12_ x_y _X0041_", "_x005F_x00aF_ _x12_ x_y _X0041_"},
      {"bad\xFFutf8\xE6\x91", "bad\xEF\xBF\xBDutf8\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(escape_xml_text(text), expected) << text;
}

}  // namespace
}  // namespace text
