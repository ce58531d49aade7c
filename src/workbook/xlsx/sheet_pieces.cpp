// Reading a sheet's rows in pieces on several threads, straight into one block laid out from
// the sheet's dimension.

#include "workbook/xlsx/sheet_builder.h"

#include <algorithm>

#include <sys/mman.h>

namespace workbook {

bool SheetBuilder::lay_out_for_pieces(uint64_t xml_bytes, size_t piece_bytes) {
  if (context_.row_limit != 0 || !has_dimension_ || count_ != 0) return false;
  const uint64_t height = dim_r1_ - dim_r0_ + 1, width = dim_c1_ - dim_c0_ + 1;
  // A dimension far larger than the XML could fill is not laid out: it may be a wrong one.
  if (height * width > kMaxUsedRangeCells || height * width * sizeof(Cell) > 2 * xml_bytes) return false;
  const size_t cells = height * width;
  dense_.reserve(cells);
  // Large pages, touched on the pool ahead of the rows the pieces come to (fresh_memory.h);
  // the cells are made in steps as the pieces need them, so that the touching goes on while
  // the sheet is read instead of before it.
  const uintptr_t huge = 2 << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(dense_.data()) + huge - 1) & ~(huge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(dense_.data() + cells)) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  // 64 MiB ahead of the rows the pieces need: 16 and 32 MiB fell behind them after idle (1M x
  // 15 序时账: 0.64-0.76 s against 0.36-0.47 s), and all of it at once held them up as much.
  if (piece_bytes == 0) {
    making_ = std::make_unique<Making>(dense_, cells, (4 << 20) / sizeof(Cell), 64 << 20, kTouchChunk);
  } else {
    const size_t page = 4096;
    making_ = std::make_unique<Making>(dense_, cells, std::max<size_t>(1, piece_bytes / sizeof(Cell)), 4 * page, page);
  }
  maker_ = making_.get();
  row_owners_.reset(new std::atomic<uint32_t>[height]());
  owners_ = row_owners_.get();
  row_base_ = dim_r0_;
  col_base_ = dim_c0_;
  stride_ = static_cast<uint32_t>(width);
  rows_ = height;
  return true;
}

// The block's cells made up to `end` at least (the pieces write only cells made); returns how
// many are.
size_t SheetBuilder::make_cells(size_t end) {
  Making& making = *maker_;
  size_t made = making.made.load(std::memory_order_acquire);
  if (made >= end) return made;
  std::lock_guard lock(making.mutex);
  made = making.made.load(std::memory_order_relaxed);
  while (made < end) {
    const size_t next = std::min(making.count, std::max(end, made + making.step));
    making.touching.writing(next * sizeof(Cell));
    making.cells.resize(next);
    made = next;
    making.made.store(made, std::memory_order_release);
  }
  return made;
}

SheetBuilder SheetBuilder::for_piece() {
  SheetBuilder piece(context_);
  piece.piece_ = true;
  piece.row_known_ = false;
  piece.block_ = making_->block;
  piece.maker_ = maker_;
  piece.owners_ = owners_;
  piece.piece_id_ = ++pieces_made_;
  piece.row_base_ = row_base_;
  piece.col_base_ = col_base_;
  piece.stride_ = stride_;
  piece.rows_ = rows_;
  return piece;
}

bool SheetBuilder::take_piece(SheetBuilder& piece) {
  if (piece.invalid_) return false;
  if (piece.count_ == 0) return true;
  // Pieces whose rows interleave could write the same cells in another order than the sheet's.
  if (count_ != 0 && piece.min_row_ <= max_row_) return false;
  // Past the bound of the sheet's text the ordinary read names the cell.
  text_bytes_ += piece.text_bytes_;
  if (text_bytes_ > kMaxSheetTextBytes) return false;
  count_ += piece.count_;
  min_row_ = std::min(min_row_, piece.min_row_);
  max_row_ = std::max(max_row_, piece.max_row_);
  min_col_ = std::min(min_col_, piece.min_col_);
  max_col_ = std::max(max_col_, piece.max_col_);
  // The piece's texts in the order it met them, which keeps the sheet's order of first use.
  piece.renumber_.resize(piece.texts_.size());
  bool same = true;
  for (size_t i = 0; i < piece.texts_.size(); ++i) {
    const uint32_t shared = piece.text_shared_[i];
    uint32_t to;
    if (shared == UINT32_MAX) {
      to = intern(piece.texts_[i]);
    } else {
      if (shared_to_text_.empty()) shared_to_text_.assign(context_.strings->size(), UINT32_MAX);
      uint32_t& slot = shared_to_text_[shared];
      if (slot == UINT32_MAX) {
        slot = add_text_entry({}, (*context_.strings)[shared].size());
        shared_copies_.push_back({shared, slot});
      }
      to = slot;
    }
    piece.renumber_[i] = to;
    same = same && to == i;
  }
  if (same) piece.renumber_.clear();
  return true;
}

void SheetBuilder::renumber_texts() {
  if (renumber_.empty() || count_ == 0) return;
  // Only the piece's own rows: another piece may still be writing the rows between them.
  for (uint32_t row = min_row_; row <= max_row_; ++row) {
    if (owners_[row - row_base_].load(std::memory_order_relaxed) != piece_id_) continue;
    Cell* cell = block_ + size_t(row - row_base_) * stride_;
    Cell* const end = cell + stride_;
    for (; cell != end; ++cell) {
      if (cell->kind == CellKind::Text) cell->text = renumber_[cell->text];
    }
  }
}

}  // namespace workbook
