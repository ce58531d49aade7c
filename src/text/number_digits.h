#pragma once
// The shortest decimal digits that read back as the same double, and the two ways of writing
// them: every number text of the grid and of the page's cells is made of these.

#include <string>

namespace text {

// magnitude = 0.<digits> * 10^point.
struct ShortestDigits {
  char digits[24];
  int count = 0;
  int point = 0;
};

// Of a finite, non-zero magnitude.
ShortestDigits shortest_digits(double magnitude);

// The digits with the point placed, padded with zeros, never an exponent: "1500", "0.00015".
void append_plain_digits(std::string& out, const ShortestDigits& digits);
// One digit before the point and a signed exponent: "1e+21", "1.5e-7".
void append_exponent_digits(std::string& out, const ShortestDigits& digits);

}  // namespace text
