/*
 * Reads the mapping page's column descriptors and clearing object from JSON into plain records,
 * returning error texts in the JSON reader's usual wording instead of throwing. Each public parser
 * builds a table of Field entries whose closures write into a local record. read_record drives
 * those closures over an object or a positional array. The scalar readers decide which JSON
 * numbers fit which width, and describe_json_value supplies the value part of every message.
 */
#include "utils/mapping/columns_object.h"

#include <charconv>
#include <functional>
#include <limits>
#include <span>

#include <fmt/format.h>

namespace utils {
namespace {

using nlohmann::json;
using Result = std::expected<void, std::string>;

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}
std::string invalid_value(const json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

// Only a JSON string is accepted and numbers are not turned into text, so 2 gives "invalid type:
// integer `2`, expected a string".
Result read_text(const json& value, std::string& out) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  out = value.get_ref<const std::string&>();
  return {};
}

// Unsigned is tested first because nlohmann's is_number_integer is also true for unsigned numbers.
// A float such as 2.0 is a type error even when whole, while -1 is a value error.
Result read_u64(const json& value, uint64_t& out) {
  if (value.is_number_unsigned()) {
    out = value.get<uint64_t>();
    return {};
  }
  if (value.is_number_integer()) {
    const auto v = value.get<int64_t>();
    if (v < 0) return std::unexpected(invalid_value(value, "u64"));
    out = static_cast<uint64_t>(v);
    return {};
  }
  return std::unexpected(invalid_type(value, "u64"));
}

// A number past INT64_MAX, e.g. 9223372036854775808, is held as unsigned and is refused as a value
// error rather than wrapped negative.
Result read_i64(const json& value, int64_t& out) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::unexpected(invalid_value(value, "i64"));
    }
    out = static_cast<int64_t>(v);
    return {};
  }
  if (value.is_number_integer()) {
    out = value.get<int64_t>();
    return {};
  }
  return std::unexpected(invalid_type(value, "i64"));
}

// Both signed and unsigned inputs are widened to int64_t and bounds-checked before narrowing, so
// 2147483648 and -2147483649 fail as values, not types.
Result read_i32(const json& value, int32_t& out) {
  int64_t wide = 0;
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      return std::unexpected(invalid_value(value, "i32"));
    }
    wide = static_cast<int64_t>(v);
  } else if (value.is_number_integer()) {
    wide = value.get<int64_t>();
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) {
      return std::unexpected(invalid_value(value, "i32"));
    }
  } else {
    return std::unexpected(invalid_type(value, "i32"));
  }
  out = static_cast<int32_t>(wide);
  return {};
}

// Null clears the optional. Any other value must pass the plain reader; it is read into a
// temporary first, so on failure `out` keeps what it held.
template <class T>
Result read_optional(const json& value, std::optional<T>& out, Result (*read)(const json&, T&)) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T v{};
  if (auto r = read(value, v); !r) return r;
  out = v;
  return {};
}

// The closure captures the record being built, so a Field table must not outlive that record;
// `required` is consulted only in the object form.
struct Field {
  std::string_view name;
  bool required;
  std::function<Result(const json&)> read;
};

// Object form: keys in the reader's (sorted) order, unknown keys skipped, then the first
// required field that never occurred. Array form: by position, exactly as many elements.
Result read_record(const json& value, std::span<const Field> fields, std::string_view struct_name) {
  if (value.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    // The first bad field in key order is reported, ahead of any missing-field error.
    for (const auto& [key, item] : value.items()) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != key) continue;
        if (auto r = fields[i].read(item); !r) return r;
        seen[i] = true;
        break;
      }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
    }
    return {};
  }
  // Every field, optional ones too, needs a position, with null standing for an absent optional.
  // Elements are read before the length is judged: a 3-element ColumnsObject array reports a bad
  // element 0 first, otherwise "invalid length 3, expected struct ColumnsObject with 5 elements";
  // a 6-element one is read fully, then refused.
  if (value.is_array()) {
    const size_t n = value.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i == n) {
        return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", n, struct_name,
                                           fields.size()));
      }
      if (auto r = fields[i].read(value[i]); !r) return r;
    }
    if (n > fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", n));
    }
    return {};
  }
  return std::unexpected(invalid_type(value, fmt::format("struct {}", struct_name)));
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case json::value_t::number_float: {
      // Shortest round-trip digits in plain notation, always with a decimal point.
      char buf[400];
      const double v = value.get<double>();
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
      std::string text = ec == std::errc() ? std::string(buf, end) : fmt::format("{}", v);
      // 2.0 prints as "2" and gets ".0", while 0.5 already has a point; texts containing 'e' or
      // 'n' (an exponent, inf, nan) are left as they are.
      if (text.find_first_of(".en") == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case json::value_t::string: {
      std::string out = "string ";
      append_quoted(out, value.get_ref<const std::string&>());
      return out;
    }
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: return "unit";
  }
  return "unit";
}

std::expected<uint64_t, std::string> parse_u64(const json& value) {
  uint64_t out = 0;
  if (auto r = read_u64(value, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<int64_t, std::string> parse_i64(const json& value) {
  int64_t out = 0;
  if (auto r = read_i64(value, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// Positional order is year, account_num, account_name, before_num, after_num, column_name,
// keywords. The four text fields are required, the numbers may be absent or null, and only
// before_num may be negative.
std::expected<ClearingBalance, std::string> parse_clearing_balance(const json& value) {
  ClearingBalance c;
  const Field fields[] = {
      {"year", false, [&](const json& v) { return read_optional<uint64_t>(v, c.year, read_u64); }},
      {"account_num", true, [&](const json& v) { return read_text(v, c.account_num); }},
      {"account_name", true, [&](const json& v) { return read_text(v, c.account_name); }},
      {"before_num", false, [&](const json& v) { return read_optional<int64_t>(v, c.before_num, read_i64); }},
      {"after_num", false, [&](const json& v) { return read_optional<uint64_t>(v, c.after_num, read_u64); }},
      {"column_name", true, [&](const json& v) { return read_text(v, c.column_name); }},
      {"keywords", true, [&](const json& v) { return read_text(v, c.keywords); }},
  };
  if (auto r = read_record(value, fields, "ClearingBalance"); !r) return std::unexpected(std::move(r.error()));
  return c;
}

// Every field is required. Positional order is background, dataKey, title, label, width, and width
// must fit in 32 bits.
std::expected<ColumnsObject, std::string> parse_columns_object(const json& value) {
  ColumnsObject c;
  const Field fields[] = {
      {"background", true, [&](const json& v) { return read_text(v, c.background); }},
      {"dataKey", true, [&](const json& v) { return read_u64(v, c.dataKey); }},
      {"title", true, [&](const json& v) { return read_text(v, c.title); }},
      {"label", true, [&](const json& v) { return read_text(v, c.label); }},
      {"width", true, [&](const json& v) { return read_i32(v, c.width); }},
  };
  if (auto r = read_record(value, fields, "ColumnsObject"); !r) return std::unexpected(std::move(r.error()));
  return c;
}

}  // namespace utils
