// libFuzzer harness of the page grid's read: the one-pass read against simdjson's checked read,
// on the same bytes, with and without the room after the text that spares a copy. Any
// difference in cells or messages, or any sanitizer report, is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/grid.h"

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
  return 0;
}
