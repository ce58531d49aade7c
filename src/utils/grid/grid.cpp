/*
 * Implements the compact grid: each pushed cell is a kind byte plus a payload, and each text goes
 * into one arena, with its place and a 24-bit length forming the payload. Grids can also be
 * written in parallel. laid_out sizes every vector from the summed block extents. filled_in_blocks
 * then gives each block a Filler that starts where the blocks before it end. join uses the same
 * path to copy separately read grids into one. The extents must be known before filling, and a
 * Filler that writes past its room throws. text and format_grid_float turn cells back into the
 * texts the conversion reads.
 */
#include "utils/grid/grid.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>

#include "text/number_digits.h"

namespace utils {

void Grid::reserve(size_t cells, size_t text_bytes) {
  kinds_.reserve(cells);
  payloads_.reserve(cells);
  arena_.reserve(text_bytes);
}

// Values that fit int64_t are stored as Int, so a number has one kind whichever push made it: 5 is
// Int, while 2^63 is UInt.
void Grid::push_uint(uint64_t value) {
  if (value <= static_cast<uint64_t>(INT64_MAX)) {
    push_int(static_cast<int64_t>(value));
  } else {
    push(Kind::UInt, value);
  }
}

void Grid::push_float(double value) { push(Kind::Float, std::bit_cast<uint64_t>(value)); }

void Grid::push_string(std::string_view value) {
  begin_string();
  append_to_string(value);
  end_string();
}

// Runs after the pieces are appended, since only now is the length known. A text of kLongText
// bytes or more gets its 8-byte length inserted in front, which shifts the text; this works
// because the text is still last in the arena.
void Grid::end_string() {
  const uint64_t length = arena_.size() - string_start_;
  if (length >= kLongText) {
    char prefix[sizeof length];
    std::memcpy(prefix, &length, sizeof length);
    arena_.insert(string_start_, prefix, sizeof prefix);
  }
  // For a long text the payload keeps string_start_, the prefix's place, which is where string()
  // reads the length.
  push(Kind::String, (uint64_t{string_start_} << kLengthBits) | std::min(length, kLongText));
}

Grid Grid::join(std::vector<Grid>& parts) {
  // A single part is moved, not copied.
  if (parts.size() == 1) {
    Grid out = std::move(parts.front());
    parts.clear();
    return out;
  }
  std::vector<Extent> sizes;
  for (const Grid& part : parts) sizes.push_back({part.kinds_.size(), part.rows(), part.arena_.size()});
  Grid joined = filled_in_blocks(sizes, [&](size_t i, Filler& filler) {
    Grid& part = parts[i];
    Grid& out = filler.grid_;
    const size_t cells = part.kinds_.size();
    if (cells != 0) std::memcpy(out.kinds_.data() + filler.cell_, part.kinds_.data(), cells);
    // A text's payload is its place in the arena: moved by where the part's texts now start.
    const uint64_t shift = uint64_t{filler.byte_} << kLengthBits;
    uint64_t* payloads = out.payloads_.data() + filler.cell_;
    for (size_t c = 0; c < cells; ++c) {
      payloads[c] = part.payloads_[c] + (part.kinds_[c] == static_cast<uint8_t>(Kind::String) ? shift : 0);
    }
    if (!part.arena_.empty()) std::memcpy(out.arena_.data() + filler.byte_, part.arena_.data(), part.arena_.size());
    uint64_t* starts = out.row_starts_.data() + filler.row_ + 1;
    // Row ends shift by the cells of the parts before: a row ending at cell 3 of a part that
    // starts at cell 1000 ends at 1003.
    for (size_t r = 0; r < part.rows(); ++r) starts[r] = part.row_starts_[r + 1] + filler.cell_;
    // Each part's memory is freed as soon as it is copied.
    part = Grid();
  });
  parts.clear();
  return joined;
}

Grid Grid::laid_out(const std::vector<Extent>& blocks) {
  Extent total;
  for (const Extent& block : blocks) {
    total.cells += block.cells;
    total.rows += block.rows;
    total.text_bytes += block.text_bytes;
  }
  Grid out;
  out.kinds_.resize(total.cells);
  out.payloads_.resize(total.cells);
  out.row_starts_.resize(total.rows + 1);
  out.row_starts_[0] = 0;
  // Left unwritten here: the fillers write every byte, each on its own core.
  // The length asked for, not the callback's size, which libstdc++ 12 can pass larger.
  out.arena_.resize_and_overwrite(total.text_bytes, [&](char*, size_t) { return total.text_bytes; });
  return out;
}

Grid Grid::filled_in_blocks(const std::vector<Extent>& blocks, const std::function<void(size_t, Filler&)>& fill) {
  Grid grid = laid_out(blocks);
  // Exclusive prefix sums: blocks {10 cells, 2 rows, 30 bytes} and {5, 1, 7} give block 1 the
  // start {10, 2, 30}.
  std::vector<Extent> starts(blocks.size());
  for (size_t b = 1; b < blocks.size(); ++b) {
    starts[b] = {starts[b - 1].cells + blocks[b - 1].cells, starts[b - 1].rows + blocks[b - 1].rows,
                 starts[b - 1].text_bytes + blocks[b - 1].text_bytes};
  }
  oneapi::tbb::parallel_for(size_t{0}, blocks.size(), [&](size_t b) {
    Filler filler(grid, starts[b], blocks[b]);
    fill(b, filler);
  });
  return grid;
}

void Grid::Filler::push_uint(uint64_t value) {
  if (value <= static_cast<uint64_t>(INT64_MAX)) push_int(static_cast<int64_t>(value));
  else put(Kind::UInt, value);
}

void Grid::Filler::push_float(double value) { put(Kind::Float, std::bit_cast<uint64_t>(value)); }

void Grid::Filler::overrun() { throw std::logic_error("grid block written past its room"); }

void Grid::Filler::push_string(std::string_view value) {
  const uint64_t length = value.size();
  // The room is checked before any byte is written, so a too-long text stops here.
  if (text_room(length) > byte_end_ - byte_) overrun();
  char* at = grid_.arena_.data() + byte_;
  if (length >= kLongText) {
    std::memcpy(at, &length, sizeof length);
    at += sizeof length;
  }
  if (length != 0) std::memcpy(at, value.data(), length);
  put(Kind::String, (uint64_t{byte_} << kLengthBits) | std::min<uint64_t>(length, kLongText));
  byte_ += text_room(length);
}

size_t grid_block_rows(size_t rows) {
  // At least a few blocks a thread, so that the pool evens them out; not so small that the
  // join costs more than it spreads.
  const auto workers = static_cast<size_t>(std::max(1, oneapi::tbb::info::default_concurrency()));
  // With 8 workers, a million rows give 1000000 / 32 + 1 = 31251 rows a block; smaller grids keep
  // 16384.
  return std::max<size_t>(16384, rows / (4 * workers) + 1);
}

std::string_view Grid::text(size_t row, size_t column, std::string& scratch) const {
  const Cell c = cell(row, column);
  switch (c.kind) {
    case Kind::Null: return {};  // an empty cell is the empty text, never the word "null"
    case Kind::False: return "false";
    case Kind::True: return "true";
    case Kind::Int:
    case Kind::UInt: {
      // 24 bytes hold the 20 characters of INT64_MIN or of UINT64_MAX.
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
  // Zero is handled first, keeping its sign, before any digits are asked for.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (std::isnan(value)) return out + "nan";
  if (std::isinf(value)) return out + "inf";
  const text::ShortestDigits d = text::shortest_digits(std::fabs(value));
  if (d.point >= -4 && d.point <= 16) {
    text::append_plain_digits(out, d);
    // When no digit falls after the point, the value is integral and gets ".0".
    if (d.point >= d.count) out += ".0";
  } else {
    text::append_exponent_digits(out, d);
  }
  return out;
}

}  // namespace utils
