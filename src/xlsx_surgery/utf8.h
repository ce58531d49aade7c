#pragma once
// UTF-8 checks of the package surgery, also used where the export checks a text.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace xlsx_surgery {

// Length of the well-formed UTF-8 sequence at text[i] (1 to 4) and its code point, or 0 when
// the bytes there are no valid sequence (overlong forms, surrogates and values above U+10FFFF
// included).
size_t utf8_sequence(std::string_view text, size_t i, char32_t& code_point);

bool is_valid_utf8(std::string_view text);

}  // namespace xlsx_surgery
