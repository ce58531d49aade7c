#pragma once
// The two records in which the mapping page says how its grid is read: one column descriptor per
// grid column and the clearing object. Both are accepted as a JSON object or as a positional
// array; the messages follow the JSON reader's usual wording because the page shows them as is.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace utils {

struct ColumnsObject {
  std::string background;
  uint64_t dataKey = 0;
  std::string title;
  std::string label;  // exactly "其他" marks a column to remove
  int32_t width = 0;
};

inline constexpr std::string_view kDropColumnLabel = "其他";

struct ClearingBalance {
  std::optional<uint64_t> year;
  std::string account_num;
  std::string account_name;
  std::optional<int64_t> before_num;  // rows removed at the top; negative keeps the last rows
  std::optional<uint64_t> after_num;  // rows removed at the bottom
  std::string column_name;            // column tested for keywords
  std::string keywords;               // "#" between alternatives
};

// Error texts like "missing field `keywords`" or "invalid type: string \"2\", expected u64".
std::expected<ClearingBalance, std::string> parse_clearing_balance(const nlohmann::json& value);
// Same rules and messages; a descriptor that fails here is an unexpected failure of the
// conversion that reads it, not a message for the page.
std::expected<ColumnsObject, std::string> parse_columns_object(const nlohmann::json& value);

// A whole number read as the clearing's fields are: "invalid type: string \"2\", expected u64",
// "invalid value: integer `-1`, expected u64".
std::expected<uint64_t, std::string> parse_u64(const nlohmann::json& value);
std::expected<int64_t, std::string> parse_i64(const nlohmann::json& value);

// How the messages describe a JSON value: "null", "boolean `true`", "integer `-1`",
// "floating point `2.0`", "string \"2\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace utils
