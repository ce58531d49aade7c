#pragma once
// The sheet the page sends back with a cleaning call, held compactly: a kind byte and an
// 8-byte payload per cell, all texts in one arena. A million-row grid never becomes a JSON DOM.
// Rows may differ in length; the conversion decides what a ragged grid means.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace utils {

class Grid {
 public:
  enum class Kind : uint8_t {
    Null,
    False,
    True,
    Int,       // payload: int64_t
    UInt,      // payload: uint64_t above INT64_MAX
    Float,     // payload: double (fraction, exponent, or an integer beyond 64 bits)
    String,    // payload: index of the text
    Compound,  // an array or object; its content is not kept
  };

  struct Cell {
    Kind kind;
    uint64_t payload;
  };

  size_t rows() const { return row_starts_.size() - 1; }
  size_t row_size(size_t row) const { return row_starts_[row + 1] - row_starts_[row]; }
  size_t cell_count() const { return kinds_.size(); }
  Cell cell(size_t row, size_t column) const {
    const size_t i = row_starts_[row] + column;
    return {static_cast<Kind>(kinds_[i]), payloads_[i]};
  }
  std::string_view string(uint64_t index) const {
    return std::string_view(arena_).substr(text_starts_[index], text_starts_[index + 1] - text_starts_[index]);
  }

  // The cell as the conversion reads it: null the empty text, booleans "true"/"false", integers in
  // decimal, other numbers by format_grid_float, strings unchanged, arrays and objects "".
  // `scratch` holds number texts; the view is valid until the next call with it.
  std::string_view text(size_t row, size_t column, std::string& scratch) const;

  // Building, row by row.
  void reserve(size_t cells, size_t text_bytes);
  void push_null() { push(Kind::Null, 0); }
  void push_bool(bool value) { push(value ? Kind::True : Kind::False, 0); }
  void push_int(int64_t value) { push(Kind::Int, static_cast<uint64_t>(value)); }
  void push_uint(uint64_t value);
  void push_float(double value);
  void push_string(std::string_view value);
  void push_compound() { push(Kind::Compound, 0); }
  // A cell of another grid, its text copied.
  void push_cell(const Grid& from, Cell cell) {
    if (cell.kind == Kind::String) push_string(from.string(cell.payload));
    else push(cell.kind, cell.payload);
  }
  void end_row() { row_starts_.push_back(kinds_.size()); }
  size_t text_bytes() const { return arena_.size(); }

 private:
  void push(Kind kind, uint64_t payload) {
    kinds_.push_back(static_cast<uint8_t>(kind));
    payloads_.push_back(payload);
  }

  std::vector<uint8_t> kinds_;
  std::vector<uint64_t> payloads_;
  std::vector<uint64_t> row_starts_{0};
  std::string arena_;
  std::vector<uint64_t> text_starts_{0};
};

// Reads the JSON text of a SheetGrid (an array of arrays of values). Fails with the parser's
// message on malformed JSON or when the value or a row is not an array. `readable`: how many
// bytes from the text's start may be read (text and spare room after it); with 64 bytes of
// room the text is parsed in place, else copied first.
std::expected<Grid, std::string> parse_grid(std::string_view json_array_text, size_t readable = 0);

// A non-integer number as a grid cell text: shortest round-trip digits, fixed notation with a
// ".0" when integral for decimal exponents -5 to 15 (100.0, 0.001234), scientific otherwise
// (1e+21, 1.5e-7); zero is "0.0" or "-0.0".
std::string format_grid_float(double value);

}  // namespace utils
