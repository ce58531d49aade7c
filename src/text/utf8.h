#pragma once
// UTF-8 checks shared by the readers' output, the package surgery and the update check: client
// files and the network bring ill-formed text, which must never stop a workbook or a page.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The sequence starting at p: its length and whether it is well-formed (no overlong forms,
// surrogates or values above U+10FFFF). For an ill-formed one, the length of its maximal
// well-formed prefix, at least 1: the piece that one U+FFFD stands for.
struct Utf8Step {
  size_t length;
  bool valid;
};
Utf8Step utf8_step(const unsigned char* p, const unsigned char* end);

// Length of the well-formed sequence at text[i] (1 to 4) and its code point; 0 when ill-formed.
size_t utf8_sequence(std::string_view text, size_t i, char32_t& code_point);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed piece replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Appends the UTF-8 form of a code point; a surrogate or a value above U+10FFFF gives U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace text
