#pragma once
// Turns the cells of sheet XML, as any reading of that XML finds them, into the typed used
// range: cell types, shared-string lookup, date styles, the 1904 date system, and the
// placement of cells and rows that carry no reference.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "workbook/xlsx/fresh_memory.h"
#include "workbook/xlsx/shared_strings.h"
#include "workbook/workbook.h"

namespace workbook {

struct CellContext {
  const SharedStrings* strings = nullptr;
  const std::vector<bool>* date_styles = nullptr;  // per cellXfs entry
  bool date1904 = false;
  size_t row_limit = 0;  // 0: all rows
};

// One <c> element as written. Texts are XML-unescaped; the _xHHHH_ escapes are still in,
// unless inline_decoded says otherwise.
struct RawCell {
  std::string_view ref;   // the r attribute; empty when absent
  std::string_view type;  // the t attribute
  std::string_view style; // the s attribute
  bool has_value = false;  // a <v> element was present
  std::string_view value;
  bool has_inline = false;  // an <is> element was present
  std::string_view inline_text;
  bool inline_decoded = false;  // inline_text's escapes are decoded already (each run on its own)
};

// The most cells a used range may span (height times width) before the read is refused: 2^25,
// a full-height sheet of 32 columns. Measured in the window (bench/window_transport.py):
// 1,048,576 x 24 cells arrive as 259 MB of JSON with the web process at 2.0 GB, x 48 as 518 MB
// at 3.4 GB, x 96 as 1 GB at 5.7 GB after ten minutes; the grid travels back with the
// cleaning call as well. A range past this is nearly always a far-off stray cell.
inline constexpr uint64_t kMaxUsedRangeCells = 33'554'432;

class SheetBuilder {
 public:
  explicit SheetBuilder(const CellContext& context);
  ~SheetBuilder();
  SheetBuilder(SheetBuilder&&) noexcept;

  // The sheet's <dimension> reference ("A1:O1000001"): only a hint of the row count, since
  // producers write it wrong at times (and at times far wider than the cells).
  void dimension(std::string_view ref);
  // A <row> start with its r attribute ("" when absent). Throws ReadError.
  void begin_row(std::string_view ref);
  // Throws ReadError (bad reference, shared-string index out of range, ...).
  void cell(const RawCell& cell);
  // Refuses the text of the cell being read, which has grown past what a cell can hold
  // (kMaxCellBytes); `ref` is its r attribute ("" when absent). Throws LimitError.
  [[noreturn]] void refuse_long_text(std::string_view ref) const;
  // True once the rows within the row limit are all read: the rest of the XML need not be.
  bool stopped() const { return stopped_; }

  // How many <row> elements must have come in ascending order before a row past the limit
  // may end the read.
  static constexpr uint64_t kRowsInOrderBeforeStop = 1024;
  // Throws ReadError when the used range is too large.
  Sheet finish();

  // Reading the rows in pieces on several threads. Once the prolog is read, the builder of the
  // whole sheet lays out the block its <dimension> promises (when that suits `xml_bytes` of
  // sheet XML and no row limit is set; false: read the ordinary way). Each piece of rows is
  // read by a builder from for_piece() straight into that block; take_piece() takes them in
  // sheet order (false: the piece needs the ordinary read, e.g. rows out of order or a cell
  // outside the dimension), after which the piece's renumber_texts() runs on any thread,
  // before finish(). A row of the block is written by one piece only: a piece that meets a
  // row another has written (rows out of order, rows after the sheet's data) writes no more
  // and needs the ordinary read, so no piece writes where another one is renumbering.
  // `piece_bytes` (tests) other than 0 makes the block's cells and touches its pages in steps
  // of about that size, so that small sheets span many.
  bool lay_out_for_pieces(uint64_t xml_bytes, size_t piece_bytes = 0);
  SheetBuilder for_piece();
  bool take_piece(SheetBuilder& piece);
  size_t placed() const { return count_; }
  // How many builders for_piece() gave.
  size_t pieces() const { return pieces_made_; }
  void renumber_texts();

 private:
  struct Entry {
    uint32_t row;
    uint32_t col;
    Cell cell;
  };
  static constexpr size_t kBlock = 1 << 16;

  void put(uint32_t row, uint32_t col, const Cell& cell);
  void put_in_piece(uint32_t row, uint32_t col, const Cell& cell);
  bool claim_row(uint32_t row);
  void refuse_piece() { invalid_ = stopped_ = true; }
  void put_sparse(uint32_t row, uint32_t col, const Cell& cell);
  void widen(uint32_t col);
  void relayout(uint32_t lo, uint32_t hi);
  size_t row_room(uint32_t stride) const;
  void to_sparse();
  void check_range(uint32_t row, uint32_t col) const;
  Sheet finish_dense();
  Sheet finish_sparse();
  void copy_shared_texts();
  void check_length(std::string_view text, uint32_t row, uint32_t col) const;
  // Adds a text cell's bytes to the sheet's; throws LimitError past kMaxSheetTextBytes.
  void count_text(uint32_t text, uint32_t row, uint32_t col);
  uint32_t add_text_entry(std::string_view text, size_t size);
  uint32_t add_text(std::string_view text, bool decode, uint32_t row, uint32_t col);
  uint32_t intern(std::string_view text);
  void note_row(int64_t row, bool row_element);
  bool order_trusted() const;
  uint32_t shared_text(std::string_view index, uint32_t row, uint32_t col);

  CellContext context_;
  // Cells go straight into a row-major block while rows come in order (the usual case):
  // rows [row_base_, row_base_ + rows_) by columns [col_base_, col_base_ + stride_). A row
  // above the block turns storage into a list of entries, placed at the end.
  std::vector<Cell> dense_;
  uint32_t row_base_ = 0, col_base_ = 0, stride_ = 0;
  size_t rows_ = 0;
  uint64_t hint_rows_ = 0;
  bool sparse_ = false;
  std::vector<std::unique_ptr<Entry[]>> blocks_;
  size_t entries_ = 0;
  size_t count_ = 0;
  uint32_t row_ = 0;          // current sheet row
  int64_t last_row_ = -1;     // the previous <row>'s number
  int64_t last_col_ = -1;     // the previous cell's column in this row
  uint32_t min_row_ = UINT32_MAX, max_row_ = 0, min_col_ = UINT32_MAX, max_col_ = 0;
  bool stopped_ = false;
  uint64_t rows_seen_ = 0;     // <row> elements so far
  int64_t highest_row_ = -1;   // of the rows and cell references so far
  bool in_order_ = true;       // every row so far came after the ones before it
  std::vector<std::string> texts_;
  std::vector<uint32_t> sizes_;  // per text: its bytes (a piece's shared ones are kept empty)
  uint64_t text_bytes_ = 0;      // of every text cell so far
  std::vector<uint32_t> shared_to_text_;
  // (shared index, text) of the shared texts the sheet uses: copied out of the table at the
  // end, on all threads.
  std::vector<std::pair<uint32_t, uint32_t>> shared_copies_;
  // Texts written in the cells themselves (inline strings, formula results) repeat a lot in
  // exports: each distinct one is kept once. Open addressing over indices into texts_.
  std::vector<uint32_t> text_slots_;
  size_t interned_ = 0;
  std::string scratch_;
  // The <dimension>, when it was a range.
  bool has_dimension_ = false;
  uint32_t dim_r0_ = 0, dim_c0_ = 0, dim_r1_ = 0, dim_c1_ = 0;
  // A builder of one piece of rows (for_piece): its cells go into the whole sheet's block,
  // its texts are its own until take_piece() renumbers them.
  bool piece_ = false;
  bool invalid_ = false;
  bool row_known_ = true;          // a <row> with a number was seen
  Cell* block_ = nullptr;
  uint32_t pieces_made_ = 0;
  // Per row of the block, the piece that writes it (0: none yet); the whole sheet owns them.
  std::unique_ptr<std::atomic<uint32_t>[]> row_owners_;
  std::atomic<uint32_t>* owners_ = nullptr;
  uint32_t piece_id_ = 0;
  uint32_t claimed_row_ = UINT32_MAX;
  std::vector<uint32_t> text_shared_;   // per text: its shared-string index, or UINT32_MAX
  std::vector<uint64_t> shared_slots_;  // open addressing: (index + 1) << 32 | text
  size_t shared_used_ = 0;
  std::vector<uint32_t> renumber_;      // text -> text of the whole sheet
  // The laid-out block's cells are made as the pieces come to their rows, behind the pool
  // touching its pages (sheet_pieces.cpp). Last, so that it goes before the block.
  struct Making;
  std::unique_ptr<Making> making_;
  Making* maker_ = nullptr;  // the whole sheet's, in a piece
  size_t made_ = 0;          // in a piece: the block's cells known made
  size_t make_cells(size_t end);
};

// The laid-out block while its cells are made; the whole sheet's builder stays where it is
// until finish().
struct SheetBuilder::Making {
  Making(std::vector<Cell>& cells, size_t count, size_t step, size_t ahead, size_t chunk)
      : cells(cells),
        block(cells.data()),
        count(count),
        step(step),
        touching(reinterpret_cast<char*>(cells.data()), count * sizeof(Cell), ahead, chunk) {}
  std::vector<Cell>& cells;
  // Taken once: the vector grows within its room while pieces write, so nothing asks it again.
  Cell* const block;
  const size_t count;
  const size_t step;  // cells made at a time
  std::mutex mutex;
  std::atomic<size_t> made{0};
  TouchAhead touching;
};

std::optional<ErrorValue> parse_error_value(std::string_view text);

}  // namespace workbook
