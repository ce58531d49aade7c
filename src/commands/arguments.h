#pragma once
// The arguments object of one page call, read the way every command reads it: by key, in the
// command's own order, each reader giving the value or the full argument error for the page.

#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/mapping/columns_object.h"
#include "utils/grid/grid.h"

namespace app {

class Arguments {
 public:
  // `json` must stay alive and unchanged while the Arguments are used: values are views into it.
  Arguments(std::string_view command, std::string& json);

  bool has(std::string_view key) const { return parse_error_.empty() && values_.contains(key); }
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<uint64_t, std::string> u64(std::string_view key) const;
  std::expected<int64_t, std::string> i64(std::string_view key) const;
  std::expected<bool, std::string> flag(std::string_view key) const;
  // Any JSON array; its elements are not checked here.
  std::expected<nlohmann::json, std::string> value_list(std::string_view key) const;
  // A JSON object, or null.
  std::expected<nlohmann::json, std::string> object_or_null(std::string_view key) const;
  // An array of strings.
  std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;
  std::expected<utils::ClearingBalance, std::string> clearing(std::string_view key) const;
  std::expected<utils::Grid, std::string> grid(std::string_view key) const;

 private:
  // Fills values_ from a well-formed body whose keys hold no escapes; false for anything else,
  // which simdjson's scan then reads (with its messages).
  bool scan_plain(const std::string& json);
  // The raw JSON text of the key's value, or the argument error.
  std::expected<std::string_view, std::string> raw(std::string_view key) const;
  std::expected<nlohmann::json, std::string> parsed(std::string_view key) const;
  std::string error(std::string_view key, std::string_view reason) const;

  std::string command_;
  const char* readable_end_ = nullptr;  // end of the memory the values may be read up to
  std::map<std::string, std::string_view, std::less<>> values_;
  std::set<std::string, std::less<>> too_deep_;  // values nested deeper than the page's bound
  std::string parse_error_;  // set when the arguments are no JSON object
};

// "invalid type: {description}, expected {expected}"
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// Whether no array or object in the JSON text lies more than `levels` deep. Counts the brackets
// outside strings only: a malformed text may pass, and then fails its parse.
bool nesting_within(std::string_view json, int levels);

}  // namespace app
