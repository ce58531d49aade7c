/*
 * Reads one command's JSON arguments object into a map from each key to the raw text of its value,
 * and parses a value only when a reader asks for it. The constructor first tries scan_plain;
 * whatever that refuses is cleared and read again by simdjson's on-demand parser, which records
 * its first error in parse_error_. Every typed reader goes through raw, which reports a parse
 * error, a missing key or a too-deep value before anything is parsed. parsed then builds an
 * nlohmann::json and the reader checks its type, except grid, which hands the raw text straight to
 * parse_grid.
 */
#include "commands/arguments.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "utils/grid/grid_json.h"

namespace app {

namespace {

// A scalar's raw token runs on over the blanks that follow it.
std::string_view trim_json(std::string_view text) {
  // Only JSON's four blank characters are dropped from the end, so "12 \r\n" gives "12".
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

// Depth rises at each opening bracket and falls at each closing one, and the scan stops at the
// first bracket past the bound: with levels 2, "[[[1]]]" fails at the third '['. Closing brackets
// are not matched against their openers.
bool nesting_within(std::string_view json, int levels) {
  const char* p = json.data();
  const char* const end = p + json.size();
  int depth = 0;
  for (; p < end; ++p) {
    switch (*p) {
      case '"':
        // On to the closing quote, over escaped characters; a string left open ends the text.
        for (p = utils::find_json_special(p + 1, end); p != end && *p != '"'; p = utils::find_json_special(p, end)) {
          // A backslash as the last byte leaves a string open, which counts as passing here.
          if (*p == '\\' && end - p < 2) return true;
          // An escape skips two bytes so that an escaped quote does not end the string.
          p += *p == '\\' ? 2 : 1;
        }
        if (p == end) return true;
        break;
      case '[':
      case '{':
        if (++depth > levels) return false;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", utils::describe_json_value(value), expected);
}

bool Arguments::scan_plain(const std::string& json) {
  // Texts of 2^32 bytes or more, and texts that are not valid UTF-8, are left to simdjson.
  if (json.size() >= (size_t{1} << 32) || !simdjson::validate_utf8(json.data(), json.size())) return false;
  const char* p = json.data();
  const char* end = p + json.size();
  auto skip_blanks = [&] {
    while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  };
  auto take = [&](char c) {
    if (p == end || *p != c) return false;
    ++p;
    return true;
  };
  skip_blanks();
  if (!take('{')) return false;
  skip_blanks();
  if (!take('}')) {
    do {
      skip_blanks();
      if (!take('"')) return false;
      // The key must end at the first special character, and that character must be a quote;
      // anything else sends the body to simdjson.
      const char* key_end = utils::find_json_special(p, end);
      if (key_end == end || *key_end != '"') return false;
      const std::string_view key(p, key_end - p);
      p = key_end + 1;
      skip_blanks();
      if (!take(':')) return false;
      skip_blanks();
      const char* value_end = utils::skip_json_value(p, end);
      if (!value_end) return false;
      // A repeated key keeps its last value.
      values_.insert_or_assign(std::string(key), std::string_view(p, value_end - p));
      p = value_end;
      skip_blanks();
    } while (take(','));
    if (!take('}')) return false;
  }
  skip_blanks();
  // Anything after the closing brace fails the scan.
  return p == end;
}

Arguments::Arguments(std::string_view command, std::string& json) : command_(command) {
  // Well-formed bodies, all the page sends, are read by a scan of our own that keeps no index
  // of the whole text (a grid of a million rows is most of it).
  readable_end_ = json.data() + json.capacity();
  if (scan_plain(json)) return;
  // A failed scan may already have stored some keys.
  values_.clear();
  // The padding simdjson needs is reserved in place; a caller that left room spares a copy.
  const size_t length = json.size();
  // Reserving may move the buffer, so readable_end_ is set again afterwards and the view is built
  // only after that.
  if (json.capacity() < length + simdjson::SIMDJSON_PADDING) json.reserve(length + simdjson::SIMDJSON_PADDING);
  readable_end_ = json.data() + json.capacity();
  simdjson::ondemand::parser parser;
  // The capacity passed here is how simdjson learns that the padding is present.
  simdjson::padded_string_view view(json.data(), length, json.capacity());
  auto document = parser.iterate(view);
  simdjson::ondemand::object object;
  if (auto failure = document.get_object().get(object)) {
    parse_error_ = simdjson::error_message(failure);
    return;
  }
  for (auto field : object) {
    std::string_view key;
    if (auto failure = field.unescaped_key().get(key)) {
      parse_error_ = simdjson::error_message(failure);
      return;
    }
    simdjson::ondemand::value value = field.value();
    simdjson::ondemand::json_type type;
    if (auto failure = value.type().get(type)) {
      parse_error_ = simdjson::error_message(failure);
      return;
    }
    std::string_view text;
    simdjson::error_code failure;
    // Arrays and objects give their whole text through raw_json. A scalar's raw token may include
    // the blanks that follow it, so it is trimmed.
    if (type == simdjson::ondemand::json_type::array) {
      simdjson::ondemand::array array;
      failure = value.get_array().get(array);
      if (!failure) failure = array.raw_json().get(text);
    } else if (type == simdjson::ondemand::json_type::object) {
      simdjson::ondemand::object inner;
      failure = value.get_object().get(inner);
      if (!failure) failure = inner.raw_json().get(text);
    } else {
      text = trim_json(value.raw_json_token());
      failure = simdjson::SUCCESS;
    }
    if (failure) {
      parse_error_ = simdjson::error_message(failure);
      return;
    }
    // Any depth passes this scan, and every later copy or dump of the value recurses once a
    // level: deeper than the plain scan takes is refused.
    if (!nesting_within(text, utils::kMaxJsonNesting)) too_deep_.emplace(key);
    else too_deep_.erase(std::string(key));
    // The last value wins here too, as it does in scan_plain.
    values_.insert_or_assign(std::string(key), text);
  }
}

std::string Arguments::error(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::expected<std::string_view, std::string> Arguments::raw(std::string_view key) const {
  // A body that failed to parse fails every key, each with the same message.
  if (!parse_error_.empty()) return std::unexpected(error(key, parse_error_));
  auto it = values_.find(key);
  if (it == values_.end()) {
    return std::unexpected(error(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  // A value that is too deep is reported only after the key is found, so a missing key gives the
  // missing-key error.
  if (too_deep_.contains(key)) return std::unexpected(error(key, simdjson::error_message(simdjson::DEPTH_ERROR)));
  return it->second;
}

std::expected<nlohmann::json, std::string> Arguments::parsed(std::string_view key) const {
  auto text = raw(key);
  if (!text) return std::unexpected(text.error());
  // With exceptions off, invalid text comes back as a discarded value instead of throwing.
  auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(error(key, "invalid JSON"));
  return value;
}

std::expected<std::string, std::string> Arguments::text(std::string_view key) const {
  auto value = parsed(key);
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) return std::unexpected(error(key, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

std::expected<uint64_t, std::string> Arguments::u64(std::string_view key) const {
  auto value = parsed(key);
  if (!value) return std::unexpected(value.error());
  auto number = utils::parse_u64(*value);
  if (!number) return std::unexpected(error(key, number.error()));
  return number;
}

std::expected<int64_t, std::string> Arguments::i64(std::string_view key) const {
  auto value = parsed(key);
  if (!value) return std::unexpected(value.error());
  auto number = utils::parse_i64(*value);
  if (!number) return std::unexpected(error(key, number.error()));
  return number;
}

std::expected<bool, std::string> Arguments::flag(std::string_view key) const {
  auto value = parsed(key);
  if (!value) return std::unexpected(value.error());
  if (!value->is_boolean()) return std::unexpected(error(key, invalid_type(*value, "a boolean")));
  return value->get<bool>();
}

std::expected<nlohmann::json, std::string> Arguments::value_list(std::string_view key) const {
  auto value = parsed(key);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) return std::unexpected(error(key, invalid_type(*value, "a sequence")));
  return value;
}

std::expected<nlohmann::json, std::string> Arguments::object_or_null(std::string_view key) const {
  auto value = parsed(key);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object() && !value->is_null()) return std::unexpected(error(key, invalid_type(*value, "a map or null")));
  return value;
}

std::expected<std::vector<std::string>, std::string> Arguments::texts(std::string_view key) const {
  auto value = value_list(key);
  if (!value) return std::unexpected(value.error());
  std::vector<std::string> out;
  // The first element that is not a string fails the whole list.
  out.reserve(value->size());
  for (const nlohmann::json& element : *value) {
    if (!element.is_string()) return std::unexpected(error(key, invalid_type(element, "a string")));
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::expected<utils::ClearingBalance, std::string> Arguments::clearing(std::string_view key) const {
  auto value = parsed(key);
  if (!value) return std::unexpected(value.error());
  auto clearing = utils::parse_clearing_balance(*value);
  if (!clearing) return std::unexpected(error(key, clearing.error()));
  return clearing;
}

std::expected<utils::Grid, std::string> Arguments::grid(std::string_view key) const {
  auto text = raw(key);
  if (!text) return std::unexpected(text.error());
  // The length passed runs from the start of the value to readable_end_, so parse_grid may read
  // past the end of the value into the rest of the body and the reserved padding.
  auto grid = utils::parse_grid(*text, static_cast<size_t>(readable_end_ - text->data()));
  if (!grid) return std::unexpected(error(key, grid.error()));
  return grid;
}

}  // namespace app
