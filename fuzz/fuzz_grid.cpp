// libFuzzer harness of the page grid's read: the one-pass read, whole and in pieces, against
// simdjson's checked read, on the same bytes, with and without the room after the text that
// spares a copy. Also the value check of the arguments scan: what it takes as one value
// simdjson must take too. Any difference in cells or messages, or any sanitizer report, is a
// finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <simdjson.h>

#include "utils/grid/grid_json.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void require_same(const std::expected<utils::Grid, std::string>& a, const std::expected<utils::Grid, std::string>& b) {
  require(a.has_value() == b.has_value());
  if (!a) return require(a.error() == b.error());
  require(a->rows() == b->rows() && a->cell_count() == b->cell_count());
  std::string scratch_a, scratch_b;
  for (size_t r = 0; r < a->rows(); ++r) {
    require(a->row_size(r) == b->row_size(r));
    for (size_t c = 0; c < a->row_size(r); ++c) {
      const auto x = a->cell(r, c), y = b->cell(r, c);
      require(x.kind == y.kind);
      if (x.kind == utils::Grid::Kind::String) require(a->string(x.payload) == b->string(y.payload));
      else require(x.payload == y.payload);
      require(a->text(r, c, scratch_a) == b->text(r, c, scratch_b));
    }
  }
}

// The value as the arguments scan gives it when simdjson reads the body {"k": value}.
bool simdjson_takes(std::string_view value) {
  const std::string body = R"({"k":)" + std::string(value) + "}";
  simdjson::padded_string padded(body);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document document;
  simdjson::ondemand::object object;
  if (parser.iterate(padded).get(document) || document.get_object().get(object)) return false;
  for (auto field : object) {
    simdjson::ondemand::value inner;
    simdjson::ondemand::json_type type;
    if (field.value().get(inner) || inner.type().get(type)) return false;
    std::string_view raw;
    if (type == simdjson::ondemand::json_type::array) {
      simdjson::ondemand::array array;
      if (inner.get_array().get(array) || array.raw_json().get(raw)) return false;
    } else if (type == simdjson::ondemand::json_type::object) {
      simdjson::ondemand::object nested;
      if (inner.get_object().get(nested) || nested.raw_json().get(raw)) return false;
    } else {
      raw = inner.raw_json_token();
    }
    return raw == value;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // exactly the input's bytes, so that a read past them is seen
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto checked = utils::parse_grid_checked(text);
  require_same(utils::parse_grid(text), checked);
  // in place, as the arguments of a page call are read
  std::string roomy = text;
  roomy.reserve(size + 64);
  require_same(utils::parse_grid(roomy, roomy.capacity()), checked);
  // in pieces cut before rows, wherever the piece size puts the cuts
  if (size > 1) require_same(utils::parse_grid(text, 0, 1 + data[size / 2] % 16), checked);

  // The arguments scan checks the UTF-8 of the whole body itself, the grammar with this; what
  // it takes as a value, simdjson's scan of the arguments must take as that same text.
  if (simdjson::validate_utf8(text.data(), text.size())) {
    const char* value_end = utils::skip_json_value(text.data(), text.data() + text.size());
    if (value_end) require(simdjson_takes(std::string_view(text.data(), value_end - text.data())));
  }
  return 0;
}
