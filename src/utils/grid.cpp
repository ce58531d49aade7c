/*
 * Parses a JSON array of arrays into a Grid whose cells are a kind plus a 64-bit payload, with
 * strings kept in one arena and addressed by offsets. parse_grid walks the rows with simdjson's
 * on-demand parser, and push_value maps each value to a cell. Nested arrays or objects are fully
 * checked by read_through but kept only as empty Compound cells. Grid::text renders any cell back
 * to text, using format_grid_float for floats.
 */
#include "utils/grid.h"

#include <bit>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>
#include <simdjson.h>

namespace utils {

void Grid::reserve(size_t cells, size_t text_bytes) {
  kinds_.reserve(cells);
  payloads_.reserve(cells);
  arena_.reserve(text_bytes);
}

void Grid::push_uint(uint64_t value) {
  // Values that fit int64 become Int, so 5 has one kind whether it came signed or unsigned; only
  // values from 2^63 up stay UInt.
  if (value <= static_cast<uint64_t>(INT64_MAX)) {
    push_int(static_cast<int64_t>(value));
  } else {
    push(Kind::UInt, value);
  }
}

// The double's bits go into the payload unchanged and come back with the same bit_cast in text().
void Grid::push_float(double value) { push(Kind::Float, std::bit_cast<uint64_t>(value)); }

void Grid::push_string(std::string_view value) {
  // The payload is the index this string will have, and its end offset is pushed after the bytes
  // are appended.
  push(Kind::String, text_starts_.size() - 1);
  arena_.append(value);
  text_starts_.push_back(arena_.size());
}

// Number kinds are rendered into `scratch`, so the returned view lasts until `scratch` is reused;
// strings are viewed in the arena. 24 bytes fit any 64-bit value with its sign.
std::string_view Grid::text(size_t row, size_t column, std::string& scratch) const {
  const Cell c = cell(row, column);
  switch (c.kind) {
    case Kind::Null: return {};  // an empty cell is the empty text, never the word "null"
    case Kind::False: return "false";
    case Kind::True: return "true";
    case Kind::Int:
    case Kind::UInt: {
      char buf[24];
      auto [end, ec] = c.kind == Kind::Int ? std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(c.payload))
                                           : std::to_chars(buf, buf + sizeof buf, c.payload);
      scratch.assign(buf, end);
      return scratch;
    }
    case Kind::Float: scratch = format_grid_float(std::bit_cast<double>(c.payload)); return scratch;
    case Kind::String: return string(c.payload);
    case Kind::Compound: return {};
  }
  return {};
}

std::string format_grid_float(double value) {
  // Zero keeps its sign: -0.0 gives "-0.0".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest round-trip digits and the decimal exponent, from the scientific form.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return fmt::format("{}", value);
  std::string_view sci(buf, end - buf);
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // Infinity and NaN pass through after the sign, as in "-inf".
  if (sci == "inf" || sci == "nan") return out + std::string(sci);
  const size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const auto exp_text = sci.substr(e_at + 1);
  // from_chars accepts no leading '+', so the '+' is skipped.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(), exponent);

  // Decimal exponents from -5 to 15 print in fixed form, and all others print in scientific form.
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      const size_t int_len = static_cast<size_t>(exponent) + 1;
      // 100 gives "1e+02", so digits is "1" and int_len is 3, which pads to "100.0"; 1.5 gives
      // "15" with int_len 1, which prints "1.5".
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    } else {
      // 0.0001 gives exponent -4, which prints "0." plus three zeros plus "1".
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  // The exponent gets an explicit sign and no padding: 1.23e-7 prints "1.23e-7" and 1e16 prints
  // "1e+16".
  out += fmt::format("e{}{}", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
  return out;
}

namespace {

using simdjson::ondemand::json_type;
using simdjson::ondemand::number_type;

std::string json_error(simdjson::error_code code) { return simdjson::error_message(code); }

// Well within the parser's own depth limit (1024, counting the grid and its rows).
constexpr int kMaxNesting = 512;

// Reads a nested value through without keeping it. The on-demand parser would skip it by
// counting brackets only, and so let malformed JSON inside pass.
simdjson::error_code read_through(simdjson::ondemand::value value, int depth) {
  // Depth starts at 1 from push_value and rises by one per nesting level.
  if (depth > kMaxNesting) return simdjson::DEPTH_ERROR;
  json_type type;
  if (auto e = value.type().get(type)) return e;
  switch (type) {
    case json_type::array: {
      simdjson::ondemand::array array;
      if (auto e = value.get_array().get(array)) return e;
      for (auto element : array) {
        simdjson::ondemand::value inner;
        if (auto e = element.get(inner)) return e;
        if (auto e = read_through(inner, depth + 1)) return e;
      }
      return simdjson::SUCCESS;
    }
    case json_type::object: {
      simdjson::ondemand::object object;
      if (auto e = value.get_object().get(object)) return e;
      for (auto field : object) {
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) return e;
        simdjson::ondemand::value inner;
        if (auto e = field.value().get(inner)) return e;
        if (auto e = read_through(inner, depth + 1)) return e;
      }
      return simdjson::SUCCESS;
    }
    case json_type::number: {
      double number = 0;
      return value.get_double().get(number);
    }
    case json_type::string: {
      std::string_view text;
      return value.get_string().get(text);
    }
    case json_type::boolean: {
      bool flag = false;
      return value.get_bool().get(flag);
    }
    case json_type::null: {
      bool is_null = false;
      if (auto e = value.is_null().get(is_null)) return e;
      // The null type is confirmed by is_null, and anything that is not the null literal fails.
      return is_null ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

simdjson::error_code push_value(simdjson::ondemand::value value, Grid& grid) {
  json_type type;
  if (auto e = value.type().get(type)) return e;
  switch (type) {
    case json_type::null: {
      bool is_null = false;
      if (auto e = value.is_null().get(is_null)) return e;
      if (!is_null) return simdjson::INCORRECT_TYPE;
      grid.push_null();
      return simdjson::SUCCESS;
    }
    case json_type::boolean: {
      bool b = false;
      if (auto e = value.get_bool().get(b)) return e;
      grid.push_bool(b);
      return simdjson::SUCCESS;
    }
    case json_type::number: {
      number_type kind;
      if (auto e = value.get_number_type().get(kind)) return e;
      // When the int64 or uint64 read fails, control falls through to the double read below.
      if (kind == number_type::signed_integer) {
        int64_t v = 0;
        if (!value.get_int64().get(v)) {
          grid.push_int(v);
          return simdjson::SUCCESS;
        }
      } else if (kind == number_type::unsigned_integer) {
        uint64_t v = 0;
        if (!value.get_uint64().get(v)) {
          grid.push_uint(v);
          return simdjson::SUCCESS;
        }
      }
      // A fraction, an exponent, or an integer beyond 64 bits: the nearest float.
      double v = 0;
      if (auto e = value.get_double().get(v)) return e;
      grid.push_float(v);
      return simdjson::SUCCESS;
    }
    case json_type::string: {
      std::string_view s;
      if (auto e = value.get_string().get(s)) return e;
      grid.push_string(s);
      return simdjson::SUCCESS;
    }
    case json_type::array:
    case json_type::object:
      // The nested value must parse fully before one empty Compound cell stands for it.
      if (auto e = read_through(value, 1)) return e;
      grid.push_compound();
      return simdjson::SUCCESS;
  }
  return simdjson::INCORRECT_TYPE;
}

}  // namespace

std::expected<Grid, std::string> parse_grid(std::string_view json_array_text, size_t readable) {
  // The parser reads a little past the text; copy it only when the caller cannot vouch for that.
  simdjson::padded_string copy;
  simdjson::padded_string_view padded;
  // The caller's buffer is used in place only when `readable` covers the text plus simdjson's
  // padding.
  if (readable >= json_array_text.size() + simdjson::SIMDJSON_PADDING) {
    padded = simdjson::padded_string_view(json_array_text.data(), json_array_text.size(), readable);
  } else {
    copy = simdjson::padded_string(json_array_text);
    padded = copy;
  }
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto e = parser.iterate(padded).get(doc)) return std::unexpected(json_error(e));
  simdjson::ondemand::array rows;
  // The top level must be an array, and any error becomes simdjson's message text.
  if (auto e = doc.get_array().get(rows)) return std::unexpected(json_error(e));

  Grid grid;
  // A cell takes at least two bytes of JSON ("1,"): a bound that avoids regrowth.
  grid.reserve(json_array_text.size() / 8, json_array_text.size() / 2);
  for (auto row_result : rows) {
    simdjson::ondemand::array row;
    // Each row must itself be an array, and a scalar row fails the whole parse.
    if (auto e = row_result.get_array().get(row)) return std::unexpected(json_error(e));
    for (auto cell_result : row) {
      simdjson::ondemand::value value;
      if (auto e = cell_result.get(value)) return std::unexpected(json_error(e));
      if (auto e = push_value(value, grid)) return std::unexpected(json_error(e));
    }
    // Called for every row, including an empty [] row.
    grid.end_row();
  }
  // Anything but white space after the array is refused; at the end there is no location.
  const char* rest = nullptr;
  // Getting a location means bytes remain after the array, which is reported as trailing content.
  if (!doc.current_location().get(rest)) return std::unexpected(json_error(simdjson::TRAILING_CONTENT));
  return grid;
}

}  // namespace utils
