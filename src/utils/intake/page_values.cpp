/*
 * Turns doubles into the page's number texts, and pushes numbers into a Grid as the cell a JSON
 * round trip through the page would leave. push_js_number_to picks Int, UInt or Float by magnitude
 * and integrality, and throws on a value that is not finite. number_value, append_cell_text and
 * is_empty_cell read such cells back by the page's rules. No state is shared between calls.
 */
#include "utils/intake/page_values.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "text/number_digits.h"

namespace utils {
namespace {

// Below this bound every integral double converts exactly to int64 and its shortest digits are its
// own value.
constexpr double kExactIntegers = 9007199254740992.0;  // 2^53

void append_integer(std::string& out, int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

}  // namespace

std::string js_number_text(double value) {
  // -0 compares equal to 0, so it also gives "0" with no sign.
  if (value == 0) return "0";
  std::string out;
  if (value < 0) out.push_back('-');
  const text::ShortestDigits d = text::shortest_digits(std::fabs(value));
  // Only a point position in (-6, 21] is written plainly, matching the header's 1e-7 <= |v| <
  // 1e21.
  if (d.point > -6 && d.point <= 21) text::append_plain_digits(out, d);
  else text::append_exponent_digits(out, d);
  return out;
}

std::string plain_number_text(double value) {
  if (value == 0) return "0";
  std::string out;
  if (value < 0) out.push_back('-');
  text::append_plain_digits(out, text::shortest_digits(std::fabs(value)));
  return out;
}

namespace {

template <class Out>
void push_js_number_to(Out& grid, double value) {
  if (!std::isfinite(value)) throw std::domain_error("a number cell that is not finite");
  const double magnitude = std::fabs(value);
  if (value == 0) {
    grid.push_int(0);
  } else if (magnitude < kExactIntegers && value == std::trunc(value)) {
    grid.push_int(static_cast<int64_t>(value));
  } else if (magnitude < 1e21 && value == std::trunc(value)) {
    // The text is the shortest digits padded with zeros: an integer that may differ from the
    // double, kept as an integer when it fits as parse_grid keeps it.
    const text::ShortestDigits d = text::shortest_digits(magnitude);
    // For 2^60 the digits "1152921504606847" padded to 19 places give n = 1152921504606847000,
    // which is pushed as Int.
    unsigned __int128 n = 0;
    for (int i = 0; i < d.count; ++i) n = n * 10 + static_cast<unsigned>(d.digits[i] - '0');
    for (int i = d.count; i < d.point; ++i) n *= 10;
    const auto int64_max = static_cast<unsigned __int128>(INT64_MAX);
    if (value > 0 && n <= int64_max) {
      grid.push_int(static_cast<int64_t>(n));
    } else if (value > 0 && n <= static_cast<unsigned __int128>(UINT64_MAX)) {
      grid.push_uint(static_cast<uint64_t>(n));
    } else if (value < 0 && n <= int64_max + 1) {
      grid.push_int(static_cast<int64_t>(-static_cast<__int128>(n)));
    } else {
      // Integers too big for 64 bits stay floats.
      grid.push_float(value);
    }
  } else {
    grid.push_float(value);
  }
}

}  // namespace

void push_js_number(Grid& grid, double value) { push_js_number_to(grid, value); }
void push_js_number(Grid::Filler& grid, double value) { push_js_number_to(grid, value); }

bool is_number(Grid::Kind kind) {
  return kind == Grid::Kind::Int || kind == Grid::Kind::UInt || kind == Grid::Kind::Float;
}

double number_value(Grid::Cell cell) {
  switch (cell.kind) {
    // An Int payload carries the int64's bits, so it is read back signed.
    case Grid::Kind::Int: return static_cast<double>(static_cast<int64_t>(cell.payload));
    case Grid::Kind::UInt: return static_cast<double>(cell.payload);
    case Grid::Kind::Float: return std::bit_cast<double>(cell.payload);
    default: return 0;
  }
}

void append_cell_text(std::string& out, const Grid& grid, Grid::Cell cell) {
  switch (cell.kind) {
    case Grid::Kind::Null:
    case Grid::Kind::Compound: return;
    case Grid::Kind::False: out += "false"; return;
    case Grid::Kind::True: out += "true"; return;
    case Grid::Kind::Int: {
      const auto v = static_cast<int64_t>(cell.payload);
      // Outside ±2^53 the page holds only the nearest double, so its text is taken from that
      // double.
      if (v > -static_cast<int64_t>(kExactIntegers) && v < static_cast<int64_t>(kExactIntegers)) {
        append_integer(out, v);
        return;
      }
      out += plain_number_text(number_value(cell));
      return;
    }
    case Grid::Kind::UInt:
    case Grid::Kind::Float: out += plain_number_text(number_value(cell)); return;
    case Grid::Kind::String: out += grid.string(cell.payload); return;
  }
}

bool is_empty_cell(const Grid& grid, Grid::Cell cell) {
  switch (cell.kind) {
    case Grid::Kind::Null:
    case Grid::Kind::False: return true;
    case Grid::Kind::Int:
    // Int and Float cells are empty only at zero; kinds not listed are never empty.
    case Grid::Kind::Float: return number_value(cell) == 0;
    case Grid::Kind::String: return grid.string(cell.payload).empty();
    default: return false;
  }
}

}  // namespace utils
