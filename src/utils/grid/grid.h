#pragma once
// The sheet the page sends back with a cleaning call, held compactly: a kind byte and an
// 8-byte payload per cell, all texts in one arena (a text's payload is its place there, so no
// table of text starts). A million-row grid never becomes a JSON DOM.
// Rows may differ in length; the conversion decides what a ragged grid means.

#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <string>
#include <memory>
#include <string_view>
#include <utility>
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
    String,    // payload: the text's place in the arena, for string()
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
  std::string_view string(uint64_t payload) const {
    const uint64_t start = payload >> kLengthBits, length = payload & kLongText;
    if (length != kLongText) return {arena_.data() + start, length};
    uint64_t long_length;  // stored before the text
    std::memcpy(&long_length, arena_.data() + start, sizeof long_length);
    return {arena_.data() + start + sizeof long_length, long_length};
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
  // A text pushed in pieces: begin, append, end.
  void begin_string() { string_start_ = arena_.size(); }
  void append_to_string(std::string_view piece) { arena_.append(piece); }
  void end_string();
  void push_compound() { push(Kind::Compound, 0); }
  // A cell of another grid, its text copied.
  void push_cell(const Grid& from, Cell cell) {
    if (cell.kind == Kind::String) push_string(from.string(cell.payload));
    else push(cell.kind, cell.payload);
  }
  void end_row() { row_starts_.push_back(kinds_.size()); }
  size_t text_bytes() const { return arena_.size(); }

  // Grids of consecutive rows, read apart, as one grid (copied on the pool); `parts` is emptied.
  static Grid join(std::vector<Grid>& parts);

  // A grid written in blocks of rows at once, each block in place: the room of every block is
  // known first, so nothing is built twice.
  struct Extent {
    size_t cells = 0, rows = 0, text_bytes = 0;  // text_bytes as text_room counts them
  };
  static size_t text_room(size_t length) { return length >= kLongText ? length + sizeof(uint64_t) : length; }
  class Filler;
  // Room laid out for all blocks, then `fill(b, filler)` writes block b on the pool.
  static Grid filled_in_blocks(const std::vector<Extent>& blocks, const std::function<void(size_t, Filler&)>& fill);
  static Grid laid_out(const std::vector<Extent>& blocks);
  // Writes one block of `size`, from where the blocks before it end (their extents summed).
  class Filler {
   public:
    Filler(Grid& grid, Extent start, Extent size)
        : grid_(grid), cell_(start.cells), row_(start.rows), byte_(start.text_bytes), cell_end_(start.cells + size.cells),
          row_end_(start.rows + size.rows), byte_end_(start.text_bytes + size.text_bytes) {}
    void push_null() { put(Kind::Null, 0); }
    void push_bool(bool value) { put(value ? Kind::True : Kind::False, 0); }
    void push_int(int64_t value) { put(Kind::Int, static_cast<uint64_t>(value)); }
    void push_uint(uint64_t value);
    void push_float(double value);
    void push_string(std::string_view value);
    void push_cell(const Grid& from, Cell cell) {
      if (cell.kind == Kind::String) push_string(from.string(cell.payload));
      else put(cell.kind, cell.payload);
    }
    void end_row() {
      if (row_ >= row_end_) overrun();
      grid_.row_starts_[++row_] = cell_;
    }

   private:
    friend class Grid;  // join copies whole parts into the room at once
    // A block that writes past the room laid out for it is a fault of the sizing, never data:
    // it stops there, before it can touch the next block's room.
    [[noreturn]] static void overrun();
    void put(Kind kind, uint64_t payload) {
      if (cell_ >= cell_end_) overrun();
      grid_.kinds_[cell_] = static_cast<uint8_t>(kind);
      grid_.payloads_[cell_++] = payload;
    }
    Grid& grid_;
    size_t cell_, row_, byte_;
    const size_t cell_end_, row_end_, byte_end_;
  };

 private:
  // Elements left as they are when the vector grows: join writes every one of them itself, on
  // every core, rather than after one thread has zeroed them all.
  template <class T>
  struct Uninitialized : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = Uninitialized<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };

  void push(Kind kind, uint64_t payload) {
    kinds_.push_back(static_cast<uint8_t>(kind));
    payloads_.push_back(payload);
  }

  // A text's payload: its start in the arena above kLengthBits bits of length; a longer text has
  // all length bits set and its length in the 8 bytes before it.
  static constexpr int kLengthBits = 24;
  static constexpr uint64_t kLongText = (uint64_t{1} << kLengthBits) - 1;

  std::vector<uint8_t, Uninitialized<uint8_t>> kinds_;
  std::vector<uint64_t, Uninitialized<uint64_t>> payloads_;
  std::vector<uint64_t, Uninitialized<uint64_t>> row_starts_{0};
  std::string arena_;
  size_t string_start_ = 0;
};

// Rows a block takes when a grid of `rows` rows is built in blocks on the pool and joined.
size_t grid_block_rows(size_t rows);

// A non-integer number as a grid cell text: shortest round-trip digits, fixed notation with a
// ".0" when integral for decimal exponents -5 to 15 (100.0, 0.001234), scientific otherwise
// (1e+21, 1.5e-7); zero is "0.0" or "-0.0".
std::string format_grid_float(double value);

}  // namespace utils
