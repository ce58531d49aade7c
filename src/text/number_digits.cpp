/*
 * Takes the shortest round-trip digits of a double from std::to_chars' scientific form and keeps
 * them with a point position. They can then be written either as plain decimal or with a signed
 * exponent.
 */
#include "text/number_digits.h"

#include <charconv>
#include <string_view>

namespace text {

ShortestDigits shortest_digits(double magnitude) {
  char buf[40];
  // Scientific to_chars with no precision gives the shortest form that reads back as the same
  // double, for example 1500 as "1.5e+03".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  ShortestDigits out;
  const char* p = buf;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  int exponent = 0;
  if (p != end) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    std::from_chars(p, end, exponent);
    if (negative) exponent = -exponent;
  }
  // The scientific form has one digit before its point, so the point sits one past the exponent:
  // "1.5e+03" gives digits 15 and point 4, that is 0.15 * 10^4.
  out.point = exponent + 1;
  return out;
}

void append_plain_digits(std::string& out, const ShortestDigits& d) {
  const std::string_view digits(d.digits, d.count);
  // With digits 15: point 4 gives "1500", point 1 gives "1.5", and point -3 gives "0." plus three
  // zeros plus "15", which is "0.00015".
  if (d.point >= d.count) {
    out += digits;
    out.append(d.point - d.count, '0');
  } else if (d.point > 0) {
    out += digits.substr(0, d.point);
    out.push_back('.');
    out += digits.substr(d.point);
  } else {
    out += "0.";
    out.append(-d.point, '0');
    out += digits;
  }
}

void append_exponent_digits(std::string& out, const ShortestDigits& d) {
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, d.count - 1);
  }
  // The point is one past the exponent, so digits 15 with point -6 give "1.5e-7".
  const int exponent = d.point - 1;
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, exponent < 0 ? -exponent : exponent);
  out.append(buf, end);
}

}  // namespace text
