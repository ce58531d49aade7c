/*
 * Tests the UTF-8 helpers. is_valid_utf8 and utf8_lossy must agree on which inputs are ill-formed,
 * and the lossy form puts one U+FFFD in place of each bad piece. utf8_sequence decodes one
 * sequence at a byte offset into an out-parameter and returns its length, or 0 when the sequence
 * is ill-formed. append_utf8 encodes a code point onto an existing string.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

TEST(Utf8, IllFormedPiecesBecomeOneReplacementEach) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const std::string r = "\xEF\xBF\xBD";
  // Overlong forms, surrogates and values above U+10FFFF get one replacement per byte, while a
  // truncated but otherwise valid prefix counts as one piece.
  const std::vector<Case> cases = {
      {"科目abc", true, "科目abc"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},                       // overlong: each byte on its own
      {"\xED\xA0\x80", false, r + r + r},               // a surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},       // above U+10FFFF
      {"\xE7\xA7", false, r},                           // cut short: one piece
      {"\xE7\xA7" "x", false, r + "x"},
      {"\xF0\x9F\x98", false, r},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
    EXPECT_EQ(text::utf8_lossy(c.in), c.lossy) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, SequenceGivesTheCodePoint) {
  char32_t cp = 0;
  EXPECT_EQ(text::utf8_sequence("\xE7\xA7\x91", 0, cp), 3u);
  EXPECT_EQ(cp, U'科');
  // Offset 1 skips the "x", so the returned length counts only the four-byte sequence.
  EXPECT_EQ(text::utf8_sequence("x\xF0\x9F\x98\x80", 1, cp), 4u);
  EXPECT_EQ(cp, char32_t{0x1F600});
  EXPECT_EQ(text::utf8_sequence("\xC0\xAF", 0, cp), 0u);
}

TEST(Utf8, AppendEncodesEveryLengthAndReplacesWhatIsNoCharacter) {
  struct Case {
    char32_t code_point;
    std::string utf8;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {U'科', "\xE7\xA7\x91"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, r},  // surrogates are no characters of their own
      {0xDFFF, r},
      {0x110000, r},
  };
  for (const auto& c : cases) {
    // The string starts as "x" to show that append_utf8 adds to existing contents instead of
    // replacing them.
    std::string out = "x";
    text::append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + c.utf8) << std::hex << static_cast<uint32_t>(c.code_point);
  }
}
