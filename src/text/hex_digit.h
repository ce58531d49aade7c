#pragma once
// One hexadecimal digit, as the XML readers (_xHHHH_) and the JSON reader (\uHHHH) take it.

namespace text {

// 0-15, or -1 for a byte that is no hexadecimal digit.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace text
